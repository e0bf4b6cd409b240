// The replacement of the diary by the new diary beside it, after the
// commit; and the finish of a run stopped after its commit, by the next run,
// from what the run's record on the diary's side says.
#pragma once

#include <cstddef>

#include "driver/run_end.h"
#include "driver/run_record.h"
#include "platform/dos.h"

// Writes into `out` the DOS path of the new diary beside the diary's file
// `diary`. False when it does not fit `size`.
bool replacement_path(const char* diary, char* out, std::size_t size);

// Puts the new diary `replacement` in the place of the diary's file `diary`
// in one step, then deletes the leftovers: a:ndiary.tmp and the journal
// (when the journal is the run's, as `rec` names it), then the run's record.
// A failure ends the run, the next run finishing it.
void finish_replacement(const run_record& rec, const char* replacement, const char* diary);

// How the next run finds a run that was stopped after its commit. The run's
// own rename is told by the identity of the file at the diary's name, never
// by its bytes.
enum class stopped_diary {
    replaced,   // the new diary was put in place (an editor may have saved since)
    unchanged,  // the diary, or an editor's copy, holds the bytes the run read
    grown,      // those bytes, with entries appended since
    missing,    // no diary beside the whole new diary
};

struct finish_plan {
    stopped_diary state = stopped_diary::replaced;
    char replacement[320] = "";
    dos::file_id diary_now;  // the file at the diary's name, as found
};

// What finishing the stopped run of `rec` would do to the diary's file
// `diary`. False, with the cause that stops the finish.
bool plan_finish(const run_record& rec, const char* diary, finish_plan* plan, run_cause* cause);

// Finishes a run that was stopped after its commit, as plan_finish found
// it. A failure ends the program, saying which file holds what.
void finish_stopped_run(const run_record& rec, const char* diary);
