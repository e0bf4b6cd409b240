// The keyed sum against SipHash-2-4's published test values, and the one
// property the journal relies on: another key or another byte gives another
// sum.
#include "driver/keyed_sum.h"

#include <gtest/gtest.h>

#include <string>

namespace {

run_key reference_key() {
    // The bytes 00 01 ... 0f, as two little-endian words.
    return run_key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
}

TEST(KeyedSumTest, PublishedValues) {
    struct known {
        std::size_t len;  // the message is the bytes 00 01 ... len-1
        std::uint64_t sum;
    };
    const known values[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
    };
    std::string message;
    for (int i = 0; i < 64; ++i) message += static_cast<char>(i);
    for (const auto& v : values) EXPECT_EQ(keyed_sum(reference_key(), message.data(), v.len), v.sum) << v.len;
}

TEST(KeyedSumTest, AnotherKeyOrByteGivesAnotherSum) {
    const std::string text = "feed 3 35 a:MAY92.DRY";
    const std::uint64_t sum = keyed_sum(reference_key(), text.data(), text.size());
    EXPECT_NE(keyed_sum(run_key{1, 2}, text.data(), text.size()), sum);
    std::string other = text;
    other[8] = '0';
    EXPECT_NE(keyed_sum(reference_key(), other.data(), other.size()), sum);
}

}  // namespace
