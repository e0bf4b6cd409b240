// The month and year stamp, for dates set through the date seam.
#include "support/get_date.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/seams.h"

namespace {

// The date that fake_date hands out; the loop sets it before each get_date call.
dos::date fake;

void fake_date(dos::date* d) { *d = fake; }

struct stamp_case {
    int year;
    int month;
    const char* want_month;
    const char* want_year;
};

TEST(GetDate, StampsTwoDigitsEach) {
    // This check has to come before the loop, because get_date fills these globals and nothing
    // empties them again.
    EXPECT_STREQ(MONTH, "") << "empty before the first call";
    EXPECT_STREQ(YEAR, "");
    const stamp_case cases[] = {
        {1992, 5, "05", "92"}, {1999, 12, "12", "99"}, {2000, 1, "01", "00"}, {2005, 9, "09", "05"},
        {2010, 10, "10", "10"}, {2026, 11, "11", "26"}, {1989, 7, "07", "89"},
    };
    dos::seams::set_date_source(fake_date);
    for (const auto& c : cases) {
        fake = {static_cast<std::int16_t>(c.year), 3, static_cast<char>(c.month)};
        get_date();
        // Comparing three bytes takes in the closing NUL, so a stamp that lost its terminator
        // fails even when both digits are right.
        EXPECT_EQ(std::memcmp(MONTH, c.want_month, 3), 0) << c.year << "-" << c.month << ": " << MONTH;
        EXPECT_EQ(std::memcmp(YEAR, c.want_year, 3), 0) << c.year << "-" << c.month << ": " << YEAR;
    }
    dos::seams::set_date_source(nullptr);
}

}  // namespace
