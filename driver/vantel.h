// The purge run sequence: the whole program from the start-up checks to the
// credit notice.
#pragma once

#include <cstddef>

#include "platform/dos.h"

// The diary, as the program names it.
inline constexpr char diary_path[] = "c:\\system\\diary.dry";

// Runs the program on its command line and gives the exit status: 0 when the
// run did its whole job, 1 when it ended on an error, 2 for a wrong command
// line.
int vantel_main(int argc, char** argv);

// The work of a run, from the start-up checks to the diary's replacement,
// without the pause and the credit notice. True when it did its whole job;
// false after an error that it reported and went on from. Ends the program
// itself, with status 1, on the failures that end a run early.
bool purge_diary();

// What a run would do, said without changing anything. The exit status: 0,
// or 1 where a run would stop on an error.
int preview_diary();

// ---- Shared by the run and the preview ---------------------------------

// Takes the locks that keep other runs off drive A: and the diary's
// folders, and writes into `diary` the DOS path of the diary's file (on
// drive "@:" when the diary is a symbolic link). False, after saying so,
// when another run holds a lock.
bool lock_and_find_diary(char* diary, std::size_t size);

// True when the diary's file can be replaced: it is not read-only, has no
// second name, its owner can be kept, and its folder takes a new file (tried
// with a probe of a free name only when `probe` is set).
bool can_replace(const char* diary, const dos::file_id& id, bool probe);
