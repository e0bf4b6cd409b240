// The free space of a drive.
#pragma once

#include <cstdint>

#include "platform/dos.h"

// The free bytes on drive `a` (0 the current drive, 1 A:, 2 B: ...). Ends the
// program with "diskfree:ERROR - in getdfree" when the drive is invalid.
std::uint64_t diskfree(unsigned short a);

// The free bytes that a free-space record gives: free clusters times sectors
// per cluster times bytes per sector, in 64 bits so that it cannot wrap.
std::uint64_t free_bytes(const dos::dfree& dfinfo);
