// File sizes, and the free space of a drive.
#include "support/getfsize.h"

#include "support/diskfree.h"
#include "platform/seams.h"
#include "tests/scratch.h"


namespace {

using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;

// Checks getfsize on files in a scratch folder, and diskfree on made-up figures and on the host's
// own. The file tests write through host paths under drive_a and ask through DOS paths starting
// with a:. The made-up figures come from a source set for one test and cleared at its end, as
// later tests ask about real drives.
class SizeTest : public ScratchTest {};

TEST_F(SizeTest, FileSizes) {
    write_file(drive_a / "EMPTY.DRY", "");
    write_file(drive_a / "BIG.DRY", std::string(100 * 1024, 'b'));
    fs::create_directories(drive_a / "FOLDER");
    struct size_case {
        const char* path;
        std::int64_t want;
    };
    // An empty file must give 0, distinct from the -1 of a refusal.
    const size_case cases[] = {
        {"a:empty.dry", 0}, {"a:BIG.DRY", 100 * 1024}, {"a:missing.dry", -1}, {"a:folder", -1}, {"q:x", -1},
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) EXPECT_EQ(getfsize(c.path), c.want) << c.path;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "refusals print nothing";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "refusals print nothing";
}

TEST_F(SizeTest, LongPathIsRefusedNotCut) {
    const std::string name(120, 'n');
    write_file(drive_a / name.substr(0, 95), "x");
    EXPECT_EQ(getfsize(("a:" + name.substr(0, 95)).c_str()), 1) << "97 characters fit";
    // The drive prefix and 120 letters make 122 characters, past the 99 that file_size_of holds.
    EXPECT_EQ(getfsize(("a:" + name).c_str()), -1);
}

TEST_F(SizeTest, SizesOverFourGibibytesDoNotWrap) {
    const fs::path big = drive_a / "HUGE.DRY";
    write_file(big, "");
    // In 32 bits this size would wrap to 1 GiB and 7 bytes.
    fs::resize_file(big, (5ull << 30) + 7);  // sparse: takes no room
    EXPECT_EQ(getfsize("a:huge.dry"), (5ll << 30) + 7);
}

// Set before each diskfree call; fake_getdfree hands it out whichever drive is asked for.
dos::dfree fake_dfree;
void fake_getdfree(unsigned char, dos::dfree* df) { *df = fake_dfree; }

TEST(DiskFree, ProductOfTheThreeFigures) {
    struct free_case {
        dos::dfree df;
        std::uint64_t want;
    };
    // The second figure plays no part: in the first case 10 * 512 * 4 gives 20480.
    const free_case cases[] = {
        {{10, 100, 512, 4}, 20 * 1024},
        {{10, 100, 512, 128}, 640 * 1024},
        {{65535, 65535, 65535, 65534}, 65535ull * 65535 * 65534},  // far past 32 bits
        {{0, 100, 512, 4}, 0},
    };
    dos::seams::set_dfree_source(fake_getdfree);
    for (const auto& c : cases) {
        fake_dfree = c.df;
        EXPECT_EQ(diskfree(1), c.want);
    }
    fake_dfree = {1, 1, 512, 0xFFFF};
    // The exit happens in a child process, so the test goes on to clear the source.
    EXPECT_EXIT(diskfree(1), ::testing::ExitedWithCode(1), "");
    dos::seams::set_dfree_source(nullptr);
}

TEST_F(SizeTest, FreeSpaceOfARealDriveAgreesWithTheHost) {
    const std::uint64_t host = std::filesystem::space(drive_a).available;
    const std::uint64_t got = diskfree(1);
    EXPECT_LE(got, host + (64u << 20)) << "never more than the host says (others may write meanwhile)";
    EXPECT_GE(got, host / 1000 * 999 - (64u << 20)) << "rounded down, not far";
}

TEST_F(SizeTest, InvalidDriveEndsWithItsMessage) {
    const fs::path out = root / "out.txt";
    const fs::path err = root / "err.txt";
    // The streams are redirected inside the child only, and the parent reads the files afterwards.
    // An abort does not exit with 1, so a failed redirect or a diskfree that returns fails the
    // test.
    EXPECT_EXIT(
        {
            if (std::freopen(out.string().c_str(), "wb", stdout) == nullptr) std::abort();
            if (std::freopen(err.string().c_str(), "wb", stderr) == nullptr) std::abort();
            diskfree(2);
            std::abort();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(vantel_test::read_file(out), "");
    EXPECT_EQ(vantel_test::read_file(err), "diskfree:ERROR - in getdfree\n");
}

}  // namespace
