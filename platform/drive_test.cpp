// Drive letters onto folders, and names found whatever their case.
#include <unistd.h>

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

TEST_F(DriveTest, DriveVariableNamesTheFolderAndEitherSeparatorWorks) {
    write_file(drive_c / "SYSTEM" / "DIARY.DRY", "x");
    const std::string want = (drive_c / "SYSTEM" / "DIARY.DRY").string();
    EXPECT_EQ(host("c:\\system\\diary.dry"), want);
    EXPECT_EQ(host("C:/SYSTEM/DIARY.DRY"), want);
    EXPECT_EQ(host("\\system\\diary.dry"), want) << "no drive letter means C:";
    write_file(drive_a / "JAN92.DRY", "x");
    EXPECT_EQ(host("a:JAN92.DRY"), (drive_a / "JAN92.DRY").string()) << "no separator starts at the root";
}

TEST_F(DriveTest, CaseOfEachComponentDoesNotMatter) {
    fs::remove_all(drive_c / "SYSTEM");
    write_file(drive_c / "System" / "diary.Dry", "x");
    EXPECT_EQ(host("c:\\SYSTEM\\DIARY.DRY"), (drive_c / "System" / "diary.Dry").string());
    EXPECT_EQ(host("c:\\system\\diary.dry"), (drive_c / "System" / "diary.Dry").string());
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
    EXPECT_EQ(host("a:missing.dry", true), (drive_a / "MISSING.DRY").string());
    ::setenv("VANTEL_DRIVE_A", (root / "gone").c_str(), 1);
    EXPECT_EQ(dos::fopen("a:x.dry", "w"), nullptr);
    EXPECT_EQ(dos::access("a:", 0), -1);
}

TEST_F(DriveTest, ParentNeverLeavesTheDrive) {
    write_file(root / "outside.txt", "secret");
    EXPECT_EQ(host("a:..\\..\\outside.txt"), "<none>");
    EXPECT_EQ(host("c:\\system\\..\\system\\..\\..\\SYSTEM", false), (drive_c / "SYSTEM").string());
}

TEST_F(DriveTest, WithoutVariableTheFolderInTheCurrentDirectoryServes) {
    const fs::path before = fs::current_path();
    fs::create_directories(root / "work" / "a");
    fs::create_directories(root / "work" / "C");
    fs::current_path(root / "work");
    ::unsetenv("VANTEL_DRIVE_A");
    ::setenv("VANTEL_DRIVE_C", "", 1);
    EXPECT_EQ(host("a:x", true), "a/X");
    EXPECT_EQ(host("c:x", true), "C/X");
    EXPECT_EQ(host("b:x", true), "<none>");
    fs::current_path(before);
}

}  // namespace
