// The purge run sequence: the whole program from the start-up checks to the
// credit notice.
#pragma once

#include "driver/run_files.h"
#include "driver/run_state.h"

// Runs the program on its command line and gives the exit status: 0 when the
// run did its whole job, 1 when it ended on an error, 2 for a wrong command
// line. The run's state is made here, and lives as long as the run.
int vantel_main(int argc, char** argv);

// The work of the run `rs`, from the start-up checks to the diary's
// replacement, without the pause and the credit notice: the steps of
// recovery.h, in order. Returns when it did its whole job; ends the program
// through the run's failure path otherwise.
void purge_diary(run_state& rs);

// What a run would do, said without changing anything, from the same plan
// of the recovery as the run's. The exit status: 0, or 1 where a run would
// stop on an error.
int preview_diary(run_state& rs);
