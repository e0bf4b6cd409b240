// What tests cannot control on a real machine, replaceable: the date and a
// drive's free-space figures. Production code never sets these.
#pragma once

#include "platform/dos.h"

namespace dos::seams {

using date_source = void (*)(struct date*);
using dfree_source = void (*)(unsigned char drive, struct dfree*);

// How the layer splits a count of free bytes into the three factors of a
// free-space record.
void split_free_bytes(std::uint64_t bytes, struct dfree* df);

// Null restores the real clock or the real disk.
void set_date_source(date_source source);
void set_dfree_source(dfree_source source);

}  // namespace dos::seams
