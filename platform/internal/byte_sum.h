// The checksum that records of earlier versions kept of a file's bytes,
// checked only: every figure this version makes is XXH3-128
// (content_hash.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dos {
namespace detail {

// A 64-bit checksum of a run of bytes, taken eight at a time; the same for
// the same bytes however they are cut into pieces.
struct byte_sum {
    static constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t h = 0xcbf29ce484222325ULL;
    std::uint64_t word = 0;
    unsigned have = 0;
    std::uint64_t length = 0;

    void add(const unsigned char* p, std::size_t n) {
        length += n;
        while (n > 0 && have != 0) take(*p++), --n;
        while (n >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * prime;
            p += 8;
            n -= 8;
        }
        while (n > 0) take(*p++), --n;
    }
    void take(unsigned char c) {
        word |= std::uint64_t{c} << (8 * have);
        if (++have == 8) {
            h = (h ^ word) * prime;
            word = 0;
            have = 0;
        }
    }
    std::uint64_t value() const {
        std::uint64_t v = have != 0 ? (h ^ word) * prime : h;
        v = (v ^ length) * prime;
        return v ^ (v >> 29);
    }
};

}  // namespace detail
}  // namespace dos
