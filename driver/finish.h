// The finish of a run stopped after its commit, by the next run, from what
// the run's record on the diary's side says (the finish row of
// recovery.h).
#pragma once

#include <cstdint>

#include "driver/run_end.h"
#include "driver/run_record.h"
#include "driver/run_state.h"
#include "platform/dos.h"

// How the next run finds a run that was stopped after its commit. The run's
// own rename is told by the bytes of VANTEL.NEW and of the file at the
// diary's name (plan_finish), never by numbers alone.
enum class stopped_diary {
    replaced,   // the new diary was put in place (an editor may have saved since)
    unchanged,  // the diary, or an editor's copy, holds the bytes the run read
    grown,      // those bytes, with entries appended since
    missing,    // no diary beside the whole new diary
};

struct finish_plan {
    stopped_diary state = stopped_diary::replaced;
    char new_diary[beside_path_size] = "";
    dos::file_id diary_now;  // the file at the diary's name, as found
    // Replaced, with entries in the old diary that are still to be carried
    // to the new one: VANTEL.OLD's bytes from this offset on. -1: none.
    std::int64_t carry_from = -1;
};

// What finishing the stopped run of `rec` would do to the diary's file
// `diary`, found by reading alone. False, with the cause that stops the
// finish.
bool plan_finish(const run_record& rec, const char* diary, finish_plan* plan, run_cause* cause);

// Finishes a run that was stopped after its commit, as plan_finish found
// it. A failure ends the program, saying which file holds what.
void finish_stopped_run(run_state& rs, const run_record& rec, const char* diary, const finish_plan& plan);
