// Drive letters onto folders, and names found whatever their case.
#include <climits>

#include "platform/dos.h"
#include "tests/scratch.h"

namespace {

using vantel_test::ScratchTest;
using vantel_test::files_under;
using vantel_test::read_file;
using vantel_test::write_file;
namespace fs = std::filesystem;

class DriveTest : public ScratchTest {};

std::string host(const char* dos_path, bool for_create = false) {
    char out[PATH_MAX];
    return dos::host_path(dos_path, for_create, out, sizeof out) ? std::string(out) : std::string("<none>");
}

// The same file as `want`: on a host whose names ignore case, the name as
// given serves as well as the one on the disk.
::testing::AssertionResult names(const std::string& got, const fs::path& want) {
    std::error_code ec;
    if (fs::path(got).lexically_normal() == want.lexically_normal() ||
        (!vantel_test::posix_host() && fs::equivalent(got, want, ec)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " is not " << want.string();
}

TEST_F(DriveTest, DriveVariableNamesTheFolderAndEitherSeparatorWorks) {
    write_file(drive_c / "SYSTEM" / "DIARY.DRY", "x");
    const fs::path want = drive_c / "SYSTEM" / "DIARY.DRY";
    EXPECT_TRUE(names(host("c:\\system\\diary.dry"), want));
    EXPECT_TRUE(names(host("C:/SYSTEM/DIARY.DRY"), want));
    EXPECT_TRUE(names(host("\\system\\diary.dry"), want)) << "no drive letter means C:";
    write_file(drive_a / "JAN92.DRY", "x");
    EXPECT_TRUE(names(host("a:JAN92.DRY"), drive_a / "JAN92.DRY")) << "no separator starts at the root";
}

TEST_F(DriveTest, CaseOfEachComponentDoesNotMatter) {
    fs::remove_all(drive_c / "SYSTEM");
    write_file(drive_c / "System" / "diary.Dry", "x");
    EXPECT_TRUE(names(host("c:\\SYSTEM\\DIARY.DRY"), drive_c / "System" / "diary.Dry"));
    EXPECT_TRUE(names(host("c:\\system\\diary.dry"), drive_c / "System" / "diary.Dry"));
}

TEST_F(DriveTest, NewFileGetsAnUpperCaseNameAndNeverADuplicateByCase) {
    dos::stream* fp = dos::fopen("a:new.dry", "w");
    ASSERT_NE(fp, nullptr);
    dos::fputs("one\n", fp);
    ASSERT_EQ(dos::fclose(fp), 0);
    EXPECT_TRUE(fs::exists(drive_a / "NEW.DRY"));

    write_file(drive_a / "old.dry", "before");
    fp = dos::fopen("a:OLD.DRY", "w");
    ASSERT_NE(fp, nullptr);
    dos::fputs("after", fp);
    ASSERT_EQ(dos::fclose(fp), 0);
    const auto files = files_under(drive_a);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("old.dry"), "after");
}

TEST_F(DriveTest, MissingFoldersAndInvalidDrivesGiveNothing) {
    EXPECT_EQ(host("c:\\nowhere\\diary.dry", true), "<none>");
    EXPECT_EQ(host("a:missing.dry"), "<none>");
    EXPECT_TRUE(names(host("a:missing.dry", true), drive_a / "MISSING.DRY"));
    vantel_test::set_env("VANTEL_DRIVE_A", (root / "gone").string().c_str());
    EXPECT_EQ(dos::fopen("a:x.dry", "w"), nullptr);
    EXPECT_EQ(dos::access("a:", 0), -1);
}

TEST_F(DriveTest, ParentNeverLeavesTheDrive) {
    write_file(root / "outside.txt", "secret");
    EXPECT_EQ(host("a:..\\..\\outside.txt"), "<none>");
    EXPECT_TRUE(names(host("c:\\system\\..\\system\\..\\..\\SYSTEM", false), drive_c / "SYSTEM"));
}

TEST_F(DriveTest, WithoutVariableTheFolderInTheCurrentDirectoryServes) {
    if (!vantel_test::posix_host()) GTEST_SKIP() << "elsewhere, a drive without a variable is the real one";
    const fs::path before = fs::current_path();
    fs::create_directories(root / "work" / "a");
    fs::create_directories(root / "work" / "C");
    fs::current_path(root / "work");
    vantel_test::unset_env("VANTEL_DRIVE_A");
    vantel_test::set_env("VANTEL_DRIVE_C", "");
    EXPECT_EQ(host("a:x", true), "a/X");
    EXPECT_EQ(host("c:x", true), "C/X");
    EXPECT_EQ(host("b:x", true), "<none>");
    fs::current_path(before);
}

}  // namespace
