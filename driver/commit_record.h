// The commit of a run: a record, put in the journal's place in one step,
// of what the replacement of the diary needs, so that a run stopped after
// its commit is finished by the next one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run_end.h"
#include "platform/dos.h"

struct commit_record {
    char diary[300] = "";     // the DOS path of the diary's file
    dos::file_id read;        // the diary as the run read it
    std::uint64_t read_sum = 0;
    std::int64_t new_size = 0;  // the new diary
    std::uint64_t new_sum = 0;
};

// Writes into `out` the DOS path of the new diary beside the diary's file
// `diary`. False when it does not fit `size`.
bool replacement_path(const char* diary, char* out, std::size_t size);

// Writes `rec`, flushes it and renames it over the journal, durably. 0 when
// the record is in place and on the disk; -1 when it never took the
// journal's place (the run can still be undone); 1 when it did, but the
// folder could not be forced to the disk (the run is committed).
int write_commit(const commit_record& rec);

// 1 when the journal is a commit record, read into `rec`; 0 when there is
// no journal or it is one of undo records; -1 when it cannot be read.
int read_commit(commit_record* rec);

// Puts the new diary `replacement` in the place of the diary's file `diary`
// in one step, then deletes a:ndiary.tmp and the record. A failure ends the
// run, the next run finishing it.
void finish_replacement(const char* replacement, const char* diary);

// How the next run finds a run that was stopped after its commit.
enum class stopped_diary {
    replaced,   // the new diary is in place: only the leftovers are deleted
    unchanged,  // the diary is the file the run read
    grown,      // the same file, with entries appended since
};

// What finishing the stopped run of `rec` would do to the diary's file
// `diary`: whether its diary was replaced, is unchanged or has grown, and
// which file holds the new diary (`replacement` or a:ndiary.tmp) when it is
// still to be put in place. False, with the cause that stops the finish.
struct finish_plan {
    stopped_diary state = stopped_diary::replaced;
    char replacement[320] = "";
    const char* source = nullptr;  // the whole new diary; null once replaced
    dos::file_id diary_now;        // the diary's file as found
};
bool plan_finish(const commit_record& rec, const char* diary, finish_plan* plan, run_cause* cause);

// Finishes a run that was stopped after its commit, as plan_finish found
// it. A failure ends the program, saying which file holds what.
void finish_stopped_run(const commit_record& rec, const char* diary);
