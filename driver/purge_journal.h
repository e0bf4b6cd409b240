// The journal of what a run is about to write on drive A:, so that the run
// can be undone: by itself when it fails, or by the next run when it was
// stopped before it replaced the diary.
#pragma once

#include <cstddef>

#include "platform/dos.h"

// Where the journal lives. It exists only while a run is under way, or after
// a run was stopped before it replaced the diary.
inline constexpr char journal_path[] = "a:VANTEL.JNL";

// The name of the new diary, written beside the diary's file and then
// renamed over it.
inline constexpr char replacement_name[] = "VANTEL.NEW";

// Writes into `out` the DOS path of the new diary beside the diary's file
// `diary`. False when it does not fit `size`.
bool replacement_path(const char* diary, char* out, std::size_t size);

enum class journal_result { ok, cant_open, cant_write, not_plain };

// Records, on the disk, the present length of `dos_name` (or that it does not
// exist) before the run first writes to it, and how many end marks (0x1A) of
// that length the run will take off and put back. Creates the journal on
// first use, with the permission bits `new_files`. A name that is a link, a
// folder or a device, or one that cannot be looked at, is not recorded
// (not_plain): the run never writes through one.
journal_result journal_note(const char* dos_name, int marks, dos::file_mode new_files);

// True when a journal stands on drive A:.
bool journal_exists();

// Cuts every file named in the journal back to the bytes it had before the
// run, end marks included, removes those that the run created, then deletes
// the journal; records are undone from the last to the first. Acts only on
// regular files at the root of drive A: and on the new diary, never through
// a link. True when there was nothing to undo or everything was undone;
// otherwise the journal stays, for a later run to try again.
bool journal_undo();

// Records `dos_name` as journal_note does; when that fails, says so and ends
// the run as end_undone does.
void journal_note_or_end(const char* dos_name, int marks, dos::file_mode new_files);

// Undoes this run's writes as journal_undo does, and says so when it cannot.
void undo_run();

// Ends a run that failed before it replaced the diary: closes every stream
// (so that nothing buffered is written after the undo), undoes the run's
// writes and ends the program with status 1.
[[noreturn]] void end_undone();
