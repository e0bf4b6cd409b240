// Internal to platform/: where a drive letter lives on the host.
#pragma once

// Only the platform library's own sources see this folder (its private
// include folder); everything above the DOS services includes platform/dos.h.
#ifndef VANTEL_PLATFORM_INTERNALS
#error "platform/internal/ belongs to the platform library alone: include platform/dos.h"
#endif

#include <cstddef>

namespace dos::detail {

// How a DOS path maps onto the host: `ok`; `missing` for an invalid drive,
// a missing folder on the way or a missing last component (unless it is to
// be created); `unknown` when the host could not look (a folder on the way
// that cannot be searched or listed, a loop of links, a name too long).
enum class mapping { ok, missing, unknown };

// host_path, saying why a path does not map.
mapping map_path(const char* dos_path, bool for_create, char* out, std::size_t out_size);

// The host folder of drive `letter` (upper case): VANTEL_DRIVE_<letter> when
// set and not empty, else its default folder (default_folder). False when
// that folder does not exist, the host cannot look at it, or the name does
// not fit.
bool drive_root(char letter, char* out, std::size_t out_size);

// The drive letter of a drive number: 0 is the current drive, C:; 1 is A:.
// 0 when the number names no letter.
char drive_letter(unsigned drive);

// The last path separator of a host path, "/" or "\\", or null.
char* last_separator(char* path);

// Cuts the host path in `path` back to the folder that holds it ("." for a
// bare name).
void cut_to_folder(char* path);

// The host path of the folder that `dos_path` names, or else of the folder
// that holds it. False when the path is not valid.
bool folder_path(const char* dos_path, char* out, std::size_t out_size);

// The host folder of drive `letter` when no variable names one: the folder
// that replace_default_drive gave it, else the host's default. False when
// the drive stands for no folder, or the name does not fit.
bool default_folder(char letter, char* out, std::size_t out_size);

}  // namespace dos::detail
