// A keyed checksum (SipHash-2-4): without the key, nobody can make a text
// whose sum matches, so a sum vouches that the key's holder wrote the text.
#pragma once

#include <cstddef>
#include <cstdint>

struct run_key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// The sum of `len` bytes at `data` under `key`; written as this many hex
// digits.
std::uint64_t keyed_sum(const run_key& key, const void* data, std::size_t len);
inline constexpr std::size_t keyed_sum_digits = 16;
