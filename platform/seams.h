// What tests cannot control on a real machine, replaceable: the date and a
// drive's free-space figures; and what they cannot see from outside: the
// folders the layer lists. Production code never sets these.
#pragma once

#include "platform/dos.h"

namespace dos::seams {

using date_source = void (*)(struct date*);
using dfree_source = void (*)(unsigned char drive, struct dfree*);

// How the layer splits a count of free bytes into the three factors of a
// free-space record.
void split_free_bytes(std::uint64_t bytes, struct dfree* df);

// Called by exit after the streams are closed, instead of ending the
// process; it must not return (a fuzz target throws from it).
using exit_hook = void (*)(int status);
void set_exit_hook(exit_hook hook);

// Called with a folder's host path each time the layer lists that folder to
// find a name whatever its case; null for none.
using listing_hook = void (*)(const char* folder);
void set_listing_hook(listing_hook hook);

// Null restores the real clock or the real disk.
void set_date_source(date_source source);
void set_dfree_source(dfree_source source);

}  // namespace dos::seams
