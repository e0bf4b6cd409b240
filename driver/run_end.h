// The one way a run ends early: the message of the cause, then what the
// run's phase requires of the files it left.
#pragma once

#include "driver/run_state.h"

// Why a run stops. Each cause has one message (message_of); a few say, at
// their end, what became of the run, and so read according to the phase.
enum class run_cause {
    drive_name_too_long, // the named VANTEL_DRIVE_ variable is longer than a host path
    drive_name_tilde,    // the named VANTEL_DRIVE_ variable begins with a "~" that nothing expanded
    dosbox_config,       // the DOSBox configuration cannot be read or used: the name says why
    locked,              // another run holds drive A: or the diary's folder
    cant_lock,           // the named folder (drive A:, the diary's) cannot be locked
    record_unreadable,   // the run's record beside the diary cannot be read
    journal_not_ours,    // a journal on A: that no run of this diary vouches for
    floppy_missing,      // a stopped run's drive A: is not the one in the drive
    journal_missing,     // a stopped run's record stands, its journal is gone
    old_left,            // the named VANTEL.OLD stands, and no run's record
    old_not_ours,        // the named VANTEL.OLD is not the one the run kept
    cant_undo_earlier,   // the journal of an earlier run cannot be undone
    temp_left,           // a:ndiary.tmp stands without a journal
    not_accessible,      // no diary, or not a regular file
    no_room,             // the diary is not smaller than A:'s free space
    cannot_open_diary,   // the diary cannot be opened as a text stream
    cant_read_diary,     // a read of the diary failed
    data_after_mark,     // the diary has bytes other than 0x1A after its first
    cant_replace,        // the diary's file cannot be replaced
    corrupt,             // the diary's first line is not a date line
    cant_open,           // the named file cannot be opened for writing
    cant_write,          // a write, flush or close of the named file failed
    archive_data_after,  // the named archive has data after its end mark
    cant_move,           // the new diary cannot be made or put in place
    diary_changed,       // the diary changed during the run
    old_kept,            // the old diary changed other than by appends: kept as named
    cant_delete,         // the named leftover cannot be deleted
    finish_not_archived,      // the record names another diary's file
    finish_name_too_long,     // the new diary's name does not fit
    finish_changed_since,     // the diary was edited since the stopped run
    finish_new_damaged,       // the new diary beside the diary is not whole
    finish_new_damaged_changed,  // that, and the diary is not the one read
    finish_changed_meanwhile, // the diary changed while the finish ran
    getdfree_failed,     // drive A:'s free space cannot be had (diskfree's own text)
    fstat_failed,        // the size of the open diary cannot be read (getfsize's own text)
    folder_open,         // other accounts can write the named folder (a shell word)
    not_owners,          // the named file beside the diary is not the diary's owner's
    archive_not_ours,    // the named archive belongs to another account
    archived_before,     // an archive holds a block of the diary already (the name says which)
    diary_in_use,        // another program has the diary open (the name: " (PID NAME)", or empty); status 75
    diary_opened,        // another program opened the diary during the run, before its commit; status 75
    old_held,            // another program still holds the old diary open after the replacement; status 75
    opened_in_carry,     // another program opened the new diary before all was carried into it; status 75
    held_at_rename,      // another program's handle on the diary refuses the rename (Windows); status 75
    open_at_carry,       // another program has the diary open, and the named old diary is still to carry; status 75
    no_floppy_to_give_up,  // --floppy-lost, and no stopped run waits for its floppy
    cant_give_up,        // --floppy-lost: the diary's side cannot be put back (the name says why)
};

// The exit status that a run ending with `cause` ends with: 75 for a diary
// in use by another program (nothing changed; the next run tries again),
// else 1.
int status_of(run_cause cause);

// The message of `cause` in `phase`, a printf format whose one %s (if any)
// takes the name the cause concerns.
const char* message_of(run_cause cause, run_phase phase);

// Where a cause's message goes: a run's errors to standard error, a
// preview's stop, part of what it shows, to standard output.
enum class message_to { errors, output };

// Prints the message of `cause` in the phase of the run registered with the
// exit action (checking, when none is), as a run does. To standard error,
// followed, for a cause of a file or drive, by a line naming the host path
// that its DOS name stands for and the system's reason where it gave one
// (the value of errno as this is called).
void print_cause(run_cause cause, const char* name = nullptr, message_to to = message_to::errors);

// Moves the run `rs` to `phase`, and registers it with the exit action.
void enter_phase(run_state& rs, run_phase phase);

// Makes every early end of the program, wherever it comes from, take the
// action of the phase of `rs`: an undo while the journal stands, nothing
// otherwise. `rs` is registered with dos::set_exit_action as its context,
// the one pointer through which fail and the exit action reach it; it must
// outlive the run.
void set_up_run_end(run_state& rs);

// Prints the message of `cause`, does what the phase of the registered run
// requires and ends the program with status 1. The failures of the diary's
// replacement first run on to the pause and the credit notice, as a whole
// run does.
[[noreturn]] void fail(run_cause cause, const char* name = nullptr);
