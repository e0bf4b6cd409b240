// Internal to platform/: what the host says of a file, as a file identity.
#pragma once

// Only the platform library's own sources see this folder (its private
// include folder); everything above the DOS services includes platform/dos.h.
#ifndef VANTEL_PLATFORM_INTERNALS
#error "platform/internal/ belongs to the platform library alone: include platform/dos.h"
#endif

#include "platform/dos.h"
#include "host.h"

namespace dos::detail {

void fill_identity(const host::entry& e, file_id* id);

}  // namespace dos::detail
