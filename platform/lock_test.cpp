// The answers of the run's lock, and a drive variable too long for a host
// path. (A lock that another process holds, and a file system without
// locks, are the end-to-end tests' to show.)
#include <climits>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "tests/scratch.h"

namespace {

using vantel_test::ScratchTest;
namespace fs = std::filesystem;

class LockTest : public ScratchTest {};

// First: this process's locks are known by the folder's identity, which a
// folder made later may be given again.
TEST_F(LockTest, NoFolderAtTheLockFilesNameServes) {
    if (vantel_test::posix_host()) GTEST_SKIP() << "a POSIX host locks the folder itself";
    fs::create_directories(drive_a / "VANTEL.LCK");
    EXPECT_EQ(dos::test_lock("a:"), dos::lock_answer::failed);
    EXPECT_EQ(dos::lock_folder("a:"), dos::lock_answer::failed);
    EXPECT_TRUE(fs::is_directory(drive_a / "VANTEL.LCK")) << "left as it is";
}

TEST_F(LockTest, DriveVariableTooLongNamesNoFolderNeverTheDefaultOne) {
    // PATH_MAX bytes, its end included, is the longest host path here.
    std::string fits = (root / "nowhere").string() + "/";
    fits.resize(PATH_MAX - 1, 'x');
    const std::string too_long = fits + "x";
    char folder[PATH_MAX];
    bool exists = true;

    vantel_test::set_env("VANTEL_DRIVE_A", too_long.c_str());
    EXPECT_TRUE(dos::drive_variable_too_long('A'));
    EXPECT_TRUE(dos::drive_variable_too_long('a'));
    EXPECT_FALSE(dos::drive_folder('A', folder, sizeof folder, &exists)) << "not the default folder: " << folder;
    EXPECT_FALSE(dos::host_path("a:NEW.DRY", true, folder, sizeof folder));
    EXPECT_EQ(dos::lock_folder("a:"), dos::lock_answer::no_folder);
    EXPECT_FALSE(dos::drive_variable_too_long('C')) << "another drive's variable";

    vantel_test::set_env("VANTEL_DRIVE_A", fits.c_str());
    EXPECT_FALSE(dos::drive_variable_too_long('A'));
    ASSERT_TRUE(dos::drive_folder('A', folder, sizeof folder, &exists));
    EXPECT_FALSE(exists);

    vantel_test::unset_env("VANTEL_DRIVE_A");
    EXPECT_FALSE(dos::drive_variable_too_long('A')) << "unset";
}

TEST_F(LockTest, AnswersOfTheLock) {
    fs::create_directories(drive_a / "sub");
    vantel_test::set_env("VANTEL_DRIVE_B", (root / "nowhere").string().c_str());
    EXPECT_EQ(dos::test_lock("b:"), dos::lock_answer::no_folder) << "an invalid drive";
    EXPECT_EQ(dos::test_lock("a:missing\\x.dry"), dos::lock_answer::no_folder) << "a folder on the way missing";
    // A file's folder is locked; a folder that this process locked already
    // has the answer it had.
    EXPECT_EQ(dos::test_lock("a:sub\\x.dry"), dos::lock_answer::held);
    EXPECT_EQ(dos::test_lock("a:sub"), dos::lock_answer::held);
    vantel_test::unset_env("VANTEL_DRIVE_B");
}

TEST_F(LockTest, LockFileOfTheHostIsNeverMadeByTheTest) {
    char name[PATH_MAX];
    bool exists = true;
    const bool has_file = dos::lock_file_name("a:", name, sizeof name, &exists);
    if (vantel_test::posix_host()) {
        EXPECT_FALSE(has_file) << "a POSIX host locks the folder itself";
        return;
    }
    ASSERT_TRUE(has_file);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(std::strstr(name, "VANTEL.LCK") != nullptr) << name;
    EXPECT_EQ(dos::test_lock("a:"), dos::lock_answer::held);
    EXPECT_FALSE(fs::exists(drive_a / "VANTEL.LCK")) << "the test created it";
}

}  // namespace
