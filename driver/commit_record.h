// The commit of a run: a record, put in the journal's place in one step,
// of what the replacement of the diary needs, so that a run stopped after
// its commit is finished by the next one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

// Where the record is written before it is renamed over the journal.
inline constexpr char record_draft[] = "a:VANTEL.CMT";

struct commit_record {
    char diary[300] = "";     // the DOS path of the diary's file
    dos::file_id read;        // the diary as the run read it
    std::uint64_t read_sum = 0;
    std::int64_t new_size = 0;  // the new diary
    std::uint64_t new_sum = 0;
};

// Writes `rec` into a new file of the permission bits `new_files`, flushes
// it and renames it over the journal, durably. 0 when
// the record is in place and on the disk; -1 when it never took the
// journal's place (the run can still be undone); 1 when it did, but the
// folder could not be forced to the disk (the run is committed).
int write_commit(const commit_record& rec, dos::file_mode new_files);

// 1 when the journal is a commit record, read into `rec`; 0 when there is
// no journal or it is one of undo records; -1 when it cannot be read.
int read_commit(commit_record* rec);

// Puts the new diary, `replacement` beside the diary's file `diary`, in its
// place in one step, then deletes a:ndiary.tmp and the record. Prints what
// failed, saying that the next run will finish it; true when all is done.
bool finish_replacement(const char* replacement, const char* diary, const char* diary_name);

// Finishes a run that was stopped after its commit: the diary is still the
// file it read (or that file with entries appended since), and the new
// diary is whole in `replacement` or in a:ndiary.tmp. Otherwise changes
// nothing and ends the program, saying which file holds what.
void finish_stopped_run(const commit_record& rec, const char* diary, const char* diary_name);
