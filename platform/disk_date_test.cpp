// Free-space figures, the date, the screen and the number conversions.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/seams.h"
#include "tests/scratch.h"

namespace {

using vantel_test::ScratchTest;
namespace fs = std::filesystem;

class DiskDateTest : public ScratchTest {};

std::uint64_t product(const dos::dfree& df) {
    return std::uint64_t{df.df_avail} * df.df_sclus * df.df_bsec;
}

TEST(FreeSpaceSplit, ProductNeverExceedsTheBytesAndComesClose) {
    const std::uint64_t cases[] = {0,          1,           511,          512,         20480,
                                   655360,     1048576,     33554431,     4294967296ull, 5000000000000ull,
                                   1ull << 47, ~0ull >> 1};
    for (std::uint64_t bytes : cases) {
        dos::dfree df{};
        dos::seams::split_free_bytes(bytes, &df);
        EXPECT_NE(df.df_sclus, 0xFFFF) << bytes;
        EXPECT_LE(product(df), bytes) << bytes;
        if (bytes >= 512 && bytes < (1ull << 46)) {
            EXPECT_GE(product(df) + bytes / 1000 + 65536 * 512ull, bytes) << bytes;
        }
    }
    dos::dfree df{};
    dos::seams::split_free_bytes(1048576, &df);
    EXPECT_EQ(product(df), 1048576u) << "a whole number of sectors is exact";
}

TEST_F(DiskDateTest, FreeSpaceOfARealFolderAgreesWithTheHost) {
    dos::dfree df{};
    dos::getdfree(1, &df);
    ASSERT_NE(df.df_sclus, 0xFFFF);
    const std::uint64_t host = fs::space(drive_a).available;
    EXPECT_LE(product(df), host + (64u << 20)) << "others may write meanwhile";
    EXPECT_GE(product(df), host / 1000 * 999 - (64u << 20));
}

TEST_F(DiskDateTest, InvalidDrivesAreMarked) {
    dos::dfree df{};
    dos::getdfree(2, &df);  // B: has no folder here
    EXPECT_EQ(df.df_sclus, 0xFFFF);
    dos::getdfree(40, &df);
    EXPECT_EQ(df.df_sclus, 0xFFFF);
    dos::getdfree(0, &df);  // the current drive is C:
    EXPECT_NE(df.df_sclus, 0xFFFF);
}

TEST(Date, ComesFromTheLocalClock) {
    dos::date d{};
    dos::getdate(&d);
    std::time_t now = std::time(nullptr);
    const std::tm local = *std::localtime(&now);
    EXPECT_EQ(d.da_year, local.tm_year + 1900);
    EXPECT_EQ(d.da_mon, local.tm_mon + 1);
    EXPECT_EQ(d.da_day, local.tm_mday);
}

TEST_F(DiskDateTest, ClearingTheScreenWritesNothingToRedirectedOutput) {
    const fs::path out = root / "out.txt";
    std::fflush(stdout);
    FILE* redirected = std::freopen(out.string().c_str(), "wb", stdout);
    ASSERT_NE(redirected, nullptr);
    dos::clrscr();
    std::printf("after");
    std::fflush(stdout);
    EXPECT_EQ(vantel_test::read_file(out), "after");
}

// Sends standard output to `out`, starts the console, and puts out texts
// through dos::printf, each followed by a line of the C library's printf,
// looking at the file after each call. Ends with 0 when the file held, after
// each call, all that was printed so far, byte for byte.
[[noreturn]] void print_into(const fs::path& out) {
    if (std::freopen(out.string().c_str(), "wb", stdout) == nullptr) std::_Exit(2);
    dos::start_console();
    const std::string long_text(5000, 'x');
    struct print_case {
        const char* name;
        std::function<int()> print;
        std::string text;
    };
    const std::vector<print_case> cases = {
        {"a line", [] { return dos::printf("Creating %s\n", "a:NOV91.DRY"); }, "Creating a:NOV91.DRY\n"},
        {"lines", [] { return dos::printf("%d\n%s\n", 7, "eight"); }, "7\neight\n"},
        {"no line end", [] { return dos::printf("%lld lines", 12LL); }, "12 lines"},
        {"a text longer than a line", [&] { return dos::printf("%s\n", long_text.c_str()); }, long_text + "\n"},
        {"a NUL byte", [] { return dos::printf("a%cb\n", 0); }, std::string("a\0b\n", 4)},
        {"nothing", [] { return dos::printf("%s", ""); }, ""},
    };
    std::string want;
    for (const auto& c : cases) {
        const int n = c.print();
        want += c.text;
        const std::string got = vantel_test::read_file(out);
        if (n != static_cast<int>(c.text.size()) || got != want) {
            std::fprintf(stderr, "%s: %d bytes; the file holds\n%s", c.name, n, vantel_test::escaped(got).c_str());
            std::_Exit(1);
        }
        std::printf("between\n");
        want += "between\n";
    }
    std::_Exit(vantel_test::read_file(out) == want ? 0 : 3);
}

// Each call's text is on standard output, whole and in order with what the
// C library's printf writes, as soon as the call returns: before a pause, or
// an end of the process that flushes nothing.
TEST_F(DiskDateTest, PrintfPutsOutEachCallsTextWholeAtOnce) {
    EXPECT_EXIT(print_into(root / "out.txt"), ::testing::ExitedWithCode(0), "");
}

// Closes `closed`, starts the console, and writes console text and a line
// in each of three files.
[[noreturn]] void start_with_closed(const std::vector<int>& closed) {
    for (int fd : closed) ::close(fd);
    dos::start_console();
    const char* names[] = {"a:F0.TXT", "a:F1.TXT", "a:F2.TXT"};
    dos::stream* files[3];
    for (int i = 0; i < 3; ++i) files[i] = dos::fopen(names[i], "w");
    std::printf("console output\n");
    std::fprintf(stderr, "console error\n");
    for (dos::stream* fp : files) {
        dos::fputs("file\n", fp);
        dos::fclose(fp);
    }
    std::_Exit(0);
}

// The standard descriptors that were closed are taken before any file is
// opened: a file that took one would receive console text.
TEST_F(DiskDateTest, ClosedStandardDescriptorsAreTakenBeforeAnyFileIsOpened) {
    if (!vantel_test::posix_host()) GTEST_SKIP() << "files there never take a C library descriptor's number";
    const std::vector<std::vector<int>> closings = {{1}, {2}, {0, 1, 2}};
    for (const auto& closed : closings) {
        std::string shown;
        for (int fd : closed) shown += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + shown);
        EXPECT_EXIT(start_with_closed(closed), ::testing::ExitedWithCode(0), "");
        for (const char* name : {"F0.TXT", "F1.TXT", "F2.TXT"}) {
            EXPECT_EQ(vantel_test::read_file(drive_a / name), "file\r\n") << name;
            fs::remove(drive_a / name);
        }
    }
}

struct atoi_case {
    const char* text;
    std::int32_t want;
};

TEST(Numbers, AtoiReadsLikeTheRunTime) {
    const atoi_case cases[] = {
        {"92\n", 92},     {"06", 6},         {" \t\r\n\v\f7", 7},      {"+5x", 5},
        {"-12", -12},     {"", 0},           {"abc", 0},               {"- 5", 0},
        {"0009", 9},      {"2147483647", 2147483647},                  {"-2147483648", INT32_MIN},
        {"4294967297", 1}, {"99999999999999999999", 1661992959},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::atoi(c.text), c.want) << '"' << c.text << '"';
}

TEST(Numbers, ItoaGivesTheFewestDigits) {
    char out[16];
    EXPECT_STREQ(dos::itoa(0, out, sizeof out, 10), "0");
    EXPECT_STREQ(dos::itoa(1992, out, sizeof out, 10), "1992");
    EXPECT_STREQ(dos::itoa(-7, out, sizeof out, 10), "-7");
    EXPECT_STREQ(dos::itoa(INT32_MIN, out, sizeof out, 10), "-2147483648");
    EXPECT_STREQ(dos::itoa(255, out, sizeof out, 16), "ff");
    char small[3];
    EXPECT_STREQ(dos::itoa(12, small, sizeof small, 10), "12");
    EXPECT_EQ(dos::itoa(123, small, sizeof small, 10), nullptr) << "never past the buffer";
}

}  // namespace
