// The commit of a run, the replacement of the diary by the new diary beside
// it, and the carry of what was written to the old diary meanwhile; and the
// finish of a run stopped after its commit, by the next run, from what the
// run's record on the diary's side says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/run_end.h"
#include "driver/run_record.h"
#include "platform/dos.h"

// Writes into `out` the DOS path of the new diary beside the diary's file
// `diary`. False when it does not fit `size`.
bool replacement_path(const char* diary, char* out, std::size_t size);

// The commit of the run `rec` (committed), on the diary's side: the record
// written as its draft and flushed to the disk together with everything in
// `flush` (what the run wrote), in one wait; the diary's file given its
// second name VANTEL.OLD; then the draft renamed over the record and the
// folder forced, which puts both on the disk. A failure before the record
// took its place undoes the run, VANTEL.OLD with it; after that, the next
// run finishes it. False when the file system takes no hard links: there is
// no VANTEL.OLD.
bool commit_run(const run_record& rec, const char* diary, std::vector<dos::sync_target> flush);

// The run's own replacement of the diary's file `diary` by the new diary
// `replacement`, after the commit of `rec`. A last look first: the diary's
// name must still give the file read, unchanged, and VANTEL.OLD (when
// `old_kept`) be that file; otherwise the commit is taken back, on the disk, and the run
// undone. Then the rename; then whatever was appended to the old file since
// that look (through a handle the diary application held, or by its name
// before the rename) is carried to the end of the new diary, and the
// leftovers are deleted. A failure ends the run, the next run finishing it.
void replace_diary(const run_record& rec, const char* replacement, const char* diary, bool old_kept);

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
    // Replaced, with entries in the old diary that are still to be carried
    // to the new one: VANTEL.OLD's bytes from this offset on. -1: none.
    std::int64_t carry_from = -1;
};

// What finishing the stopped run of `rec` would do to the diary's file
// `diary`. False, with the cause that stops the finish.
bool plan_finish(const run_record& rec, const char* diary, finish_plan* plan, run_cause* cause);

// Finishes a run that was stopped after its commit, as plan_finish found
// it. A failure ends the program, saying which file holds what.
void finish_stopped_run(const run_record& rec, const char* diary);
