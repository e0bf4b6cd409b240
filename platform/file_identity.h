// Internal to platform/: a host status record as a file identity.
#pragma once

#include <sys/stat.h>

#include "platform/dos.h"

namespace dos::detail {

void fill_identity(const struct ::stat& st, file_id* id);

}  // namespace dos::detail
