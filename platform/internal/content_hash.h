// The checksum that the run's record keeps of a file's bytes: XXH3-128, the
// same for the same bytes however they are cut into pieces.
#pragma once

#include <cstddef>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform/dos.h"

namespace dos {
namespace detail {

struct content_hash {
    XXH3_state_t state;

    content_hash() { reset(); }
    void reset() { XXH3_128bits_reset(&state); }
    void add(const unsigned char* p, std::size_t n) { XXH3_128bits_update(&state, p, n); }
    content_sum value() const {
        const XXH128_hash_t h = XXH3_128bits_digest(&state);
        return content_sum{h.low64, h.high64};
    }
};

}  // namespace detail
}  // namespace dos
