// The diary split: the one pass that sends each block of the diary to the
// archive of its month and year, or to the new diary.
#pragma once

#include <string>
#include <vector>

#include "driver/diary_blocks.h"
#include "driver/run_end.h"
#include "driver/run_state.h"
#include "platform/dos.h"

// Whether the run can append to the archive `name`, as `id` found it, whose
// end marks as the run would find them are `em`: a regular file (or none)
// of the run's account (owners.h), not read-only, without data after its
// end mark. False, with the cause.
bool can_append_archive(const char* name, const dos::file_id& id, const dos::end_mark& em, run_cause* cause);

// A file that the split wrote, as it first opened it.
struct written_file {
    std::string name;
    dos::file_id id;
};

// What the split leaves for the commit.
struct split_result {
    bool archived = false;        // a block went to an archive
    bool kept = false;            // a line stays: the new diary holds it
    dos::stream_bytes read;       // the diary's bytes, as read
    dos::stream_bytes made;       // the new diary's bytes, as written
    dos::file_id made_id;         // the new diary, as created
    std::vector<written_file> written;  // every file written, the new diary first
};

// Reads the diary `fp` to its end, once, judging every block against MONTH
// and YEAR; appends the blocks dated before the current month to their
// archives on drive A: and writes every other line to the new diary
// `new_diary` (created, never over a file there, with the permission bits
// of the run's new files and, when `owner_like` names a file, that file's
// owner, group and permissions). The new diary is made even when no line
// stays; when no block is archived, it is made only where the lines that
// stay outgrew what the split holds back (the caller then undoes it). Nothing
// is flushed to the disk but the journal: the caller flushes what the split
// names in `out->written` before it relies on it. Closes every stream it was
// given or opened. Before it writes anything, each file is noted in the
// run's journal, the first note made after step 1 of the run
// (make_journal_and_record). An archive that ends with DOS end marks (0x1A) keeps them
// at its end, after the lines appended; one with other bytes after its
// first mark is not touched. On a corrupt diary, data after the diary's end
// mark, a file that cannot be opened or written, an archive with data after
// its end mark, or a failed read, it ends the run through its failure path,
// which puts drive A: back as it found it.
void split_diary(run_state& rs, dos::stream* fp, const char* new_diary, split_result* out,
                 const char* owner_like = nullptr);
