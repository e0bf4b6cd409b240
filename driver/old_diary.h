// The old diary kept by a run under a name of its own, VANTEL.OLD beside the
// diary's file: a second name of the file that the run read, made at the
// commit, so that whatever is written to that file until the replacement,
// through a handle the diary application holds or by its name, is still
// there to be carried to the new diary. The run's record names it by its
// bytes (see find_old_diary); nothing else at that name is ever written or
// deleted.
#pragma once

#include <cstddef>

#include "driver/run_record.h"
#include "platform/dos.h"

// Writes into `out` the DOS path of VANTEL.OLD beside the diary's file
// `diary`. False when it does not fit `size`.
bool old_diary_path(const char* diary, char* out, std::size_t size);

// What stands at VANTEL.OLD, for the record `rec` (null: no record).
enum class old_diary {
    none,     // nothing
    runs,     // the run's own: a regular file that begins with the bytes that
              // `rec` read (of the device and inode it read, for the run's
              // own record, or a record that names no bytes)
    foreign,  // anything else: another file, a link, a folder, or one the host cannot look at
};
old_diary find_old_diary(const run_record* rec, const char* diary, dos::file_id* found = nullptr);

// Whether remove_old_diary forces the folder, or leaves that to its caller's
// next flush of it.
enum class deletion_flush { now, by_caller };

// Deletes the run's own VANTEL.OLD and forces the folder as `flush` says.
// 0 also when there is none; -1 when it cannot be deleted, or what stands
// there is not the run's.
int remove_old_diary(const run_record& rec, const char* diary, deletion_flush flush = deletion_flush::now);
