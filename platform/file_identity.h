// Internal to platform/: what the host says of a file, as a file identity.
#pragma once

#include "platform/dos.h"
#include "platform/host.h"

namespace dos::detail {

void fill_identity(const host::entry& e, file_id* id);

}  // namespace dos::detail
