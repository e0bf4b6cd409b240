// Drives A: and C: from a DOSBox configuration file: --dosbox[=FILE].
#pragma once

#include <string>

#include "driver/options.h"
#include "driver/run_state.h"

// With --dosbox, reads the DOSBox configuration file (the one given, or
// else the one DOSBox reads for this user) and makes the folders that it
// mounts drives A: and C:; a drive it does not mount stands for no folder
// (an invalid drive). VANTEL_DRIVE_A and VANTEL_DRIVE_C, when set, still
// come first. For a run, it tells each of A: and C: that the file does not
// mount. False, after its message, when the file cannot be read or is
// malformed, or mounts A: or C: as a disk image; true without --dosbox.
// What was taken goes into `drives`.
bool take_dosbox_drives(const run_options& opts, drive_sources* drives);

// Where drive `letter`'s folder comes from, for --help and --dry-run:
// "from VANTEL_DRIVE_A", "from FILE, line N: mount a ~/floppy", or "by
// default (VANTEL_DRIVE_A is not set)".
std::string drive_origin_text(const drive_sources& drives, char letter);

// The DOSBox configuration file that drive `letter` is taken from and that
// does not mount it; empty when it is not so.
std::string dosbox_file_not_mounting(const drive_sources& drives, char letter);
