// A stopped run whose floppy is lost for good (--floppy-lost): given up on
// the diary's side alone, so that the diary holds every line it held before
// that run, and the run goes on onto the floppy in the drive. What that run
// wrote on its own floppy stays there, and is never looked for again.
#pragma once

#include "driver/recovery.h"
#include "driver/run_state.h"

// What giving the run of `plan` up does, each a step on the diary's side:
// VANTEL.NEW and the draft deleted; VANTEL.OLD deleted where it is a second
// name of the diary's file, or renamed back over the diary where the run
// had replaced it and the diary holds just the new diary's bytes since;
// then the record. False, with the cause and the name it concerns in
// `plan_out`, when the diary's side cannot be put back so: the diary is
// missing, or changed since the rename, or VANTEL.OLD holds entries that
// the diary lacks.
struct give_up_plan {
    bool rename_old_back = false;  // VANTEL.OLD goes back over the diary
    bool delete_old = false;       // VANTEL.OLD, the diary's second name, goes
    run_cause cause = run_cause::locked;
    char cause_name[beside_path_size] = "";
};
bool plan_give_up(const recovery_plan& plan, const char* diary, give_up_plan* out);

// Carries the give-up out, and says so.
void give_up_floppy(const char* diary, const give_up_plan& give_up);
