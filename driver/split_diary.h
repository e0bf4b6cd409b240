// The diary split: the one pass that sends each block of the diary to the
// purge file of its month and year, or to the temporary diary.
#pragma once

#include "driver/diary_blocks.h"
#include "driver/run_end.h"
#include "platform/dos.h"

// Whether the run can append to the archive `name`, whose end marks as the
// run would find them are `em`: a regular file (or none) that is not
// read-only, without data after its end mark. False, with the cause.
bool can_append_archive(const char* name, const dos::end_mark& em, run_cause* cause);

// Reads the diary `fp` to its end, judging every block against MONTH and
// YEAR, appends the blocks dated before the current month to their purge
// files on drive A: and writes every other line to the temporary diary, each
// file flushed to the disk. Closes every stream it was given or opened.
// An archive that ends with DOS end marks (0x1A) keeps them at its end, after
// the lines appended; one with other bytes after its first mark is not
// touched. Returns true when it wrote the temporary diary. On a corrupt
// diary, a file that cannot be opened or written, an archive with data after
// its end mark, or a failed read, it ends the run through its failure path,
// which puts drive A: back as it found it.
// Files it creates get the permission bits `new_files`.
bool split_diary(dos::stream* fp, dos::file_mode new_files = dos::default_file_mode);
