// Decimal conversions as the DOS run-time library gives them, without its
// overflow: the result wraps like the integer it is.
#include <cstdint>

#include "platform/dos.h"

namespace dos {

std::int32_t atoi(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Unsigned, because signed overflow is undefined: "4294967297" wraps to 1, and text without
    // digits leaves 0.
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

char* itoa(int value, char* out, std::size_t out_size, int radix) {
    if (radix < 2 || radix > 36 || out_size == 0) return nullptr;
    char digits[40];
    std::size_t n = 0;
    // Negated as unsigned, since the lowest int has no positive counterpart.
    auto magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // Runs at least once, so that 0 gives "0"; the digits come out lowest first.
    do {
        const unsigned d = magnitude % static_cast<unsigned>(radix);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    // Sign and terminator included: -255 in radix 16 is "-ff" and needs 4 bytes. Checked before
    // the first write, so a refused call leaves `out` untouched.
    const std::size_t need = n + (value < 0 ? 1u : 0u) + 1u;
    if (need > out_size) return nullptr;
    char* w = out;
    if (value < 0) *w++ = '-';
    while (n > 0) *w++ = digits[--n];
    *w = '\0';
    return out;
}

}  // namespace dos
