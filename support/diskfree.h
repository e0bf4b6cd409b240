// The free space of a drive.
#pragma once

#include <cstdint>

#include "platform/dos.h"

// What diskfree prints before it ends the program, for a drive that is
// invalid; a caller that ends the run its own way prints the same.
inline constexpr char diskfree_error[] = "diskfree:ERROR - in getdfree\n";

// The free bytes on drive `a` (0 the current drive, 1 A:, 2 B: ...) into
// `bytes`. False, and nothing printed, when the drive is invalid.
bool drive_free_bytes(unsigned short a, std::uint64_t* bytes);

// The free bytes on drive `a`. Ends the program with diskfree_error when the
// drive is invalid.
std::uint64_t diskfree(unsigned short a);

// The free bytes that a free-space record gives: free clusters times sectors
// per cluster times bytes per sector, in 64 bits so that it cannot wrap.
std::uint64_t free_bytes(const dos::dfree& dfinfo);
