// The commit of a run (step 4 of recovery.h), and its taking back when the
// diary changed before the rename (step 5).
#pragma once

#include <vector>

#include "driver/replacement.h"
#include "driver/run_record.h"
#include "driver/run_state.h"
#include "platform/dos.h"

// The commit of the run `rec` (committed), on the diary's side: the record
// written as its draft and flushed to the disk together with everything in
// `flush` (what the run wrote), in one wait; the diary's file given its
// second name VANTEL.OLD; then the draft renamed over the record and the
// folder forced, which puts both on the disk. A failure before the record
// took its place undoes the run, VANTEL.OLD with it; after that, the next
// run finishes it. old_name::none when the file system takes no hard links.
old_name commit_run(run_state& rs, const run_record& rec, const char* diary, std::vector<dos::sync_target> flush);

// The diary changed between the commit of `committed` and the rename, other
// than through the old diary's own name, or another program opened it: the
// run is undone, and ends with `cause`. The record says so on the disk
// first, still naming the old diary and the bytes read (which tell
// VANTEL.OLD), so that a stop from here on is undone by the next run,
// VANTEL.OLD with it; one before that is finished.
[[noreturn]] void take_back_commit(run_state& rs, const run_record& committed, const char* diary,
                                   run_cause cause = run_cause::diary_changed);
