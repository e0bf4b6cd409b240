// The run log: one line for each run that reached its checks, so that a
// run that the timer started, and that failed, is found afterwards.
#pragma once

#include "driver/run_state.h"

// Appends "ISO-time status=N months=M first-message-line" for the run `rs`,
// ended with `status`, to the user's run log (dos::append_run_log): its
// first error's line, or else the first line it printed. Nothing for a run
// that did not reach its checks. A log that cannot be written is warned of
// on standard error; the status stays as it is.
void log_run(run_state& rs, int status);
