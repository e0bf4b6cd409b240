// SipHash-2-4 over a byte string, little-endian words.
#include "driver/keyed_sum.h"

namespace {

// Computes a 64-bit sum of a byte string under a two-word key. The key seeds four state words, the
// data is absorbed in eight-byte words, and a last word carrying the leftover bytes and the length
// closes it before the state is folded into one value.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct sip_state {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t keyed_sum(const run_key& key, const void* data, std::size_t len) {
    sip_state s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
                key.k1 ^ 0x7465646279746573ULL};
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t whole = len - len % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        // Building the word from its highest byte down makes the sum the same on any host byte
        // order.
        for (int j = 7; j >= 0; --j) m = (m << 8) | p[i + static_cast<std::size_t>(j)];
        s.absorb(m);
    }
    // This word is absorbed even when nothing is left over. For 15 bytes, the top byte is 15 and
    // bytes 8 to 14 fill the rest.
    std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
    for (std::size_t j = len % 8; j > 0; --j) last |= static_cast<std::uint64_t>(p[whole + j - 1]) << (8 * (j - 1));
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
