// Holding a file against other programs: what another open of it meets, on
// each host. (An open from this process stands for another program's: a
// lease is the open file's, and Windows checks share modes per handle.)
#include <cerrno>

#include "platform/dos.h"
#include "tests/scratch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;

const char diary_dos[] = "c:\\system\\diary.dry";

class HoldTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        diary = drive_c / "SYSTEM" / "DIARY.DRY";
        write_file(diary, "Mo 01/06/92\r\njune\r\n");
    }
    void TearDown() override {
        dos::release_holds();
        ScratchTest::TearDown();
    }

    fs::path diary;
};

#ifdef _WIN32

// An open of `path` with `access`, sharing all: INVALID_HANDLE_VALUE and
// the system's error when it fails.
HANDLE open_shared(const fs::path& path, DWORD access, DWORD share, DWORD* error) {
    const HANDLE h = CreateFileW(path.wstring().c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// While held, the diary can be read elsewhere but not written; a handle
// that can write it keeps it from being held at all; once let go, it can be
// written again.
TEST_F(HoldTest, TheDiarysHoldLetsOthersReadButNotWrite) {
    dos::stream* fp = dos::fopen(diary_dos, "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(dos::hold_against_others(fp), dos::hold_answer::held);
    DWORD error = 0;
    HANDLE h = open_shared(diary, GENERIC_WRITE, share_all, &error);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    h = open_shared(diary, GENERIC_READ, share_all, &error);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << error;
    CloseHandle(h);
    EXPECT_FALSE(dos::hold_broken()) << "nothing broke it: the write was refused";
    dos::release_hold();
    h = open_shared(diary, GENERIC_WRITE, share_all, &error);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << error;
    // Open for writing elsewhere: not held.
    EXPECT_EQ(dos::hold_against_others(fp), dos::hold_answer::open_elsewhere);
    CloseHandle(h);
    dos::fclose(fp);
}

// A rename over a file that another handle has open without sharing its
// deletion is refused, and told by EBUSY; the run's own hold on the file
// renamed over goes first, and is no hindrance.
TEST_F(HoldTest, ARenameOverAFileHeldElsewhereIsTold) {
    write_file(drive_c / "SYSTEM" / "VANTEL.NEW", "new\r\n");
    DWORD error = 0;
    HANDLE h = open_shared(diary, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &error);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << error;
    errno = 0;
    EXPECT_EQ(dos::rename("c:\\system\\vantel.new", diary_dos), -1);
    EXPECT_EQ(errno, EBUSY);
    CloseHandle(h);

    dos::stream* fp = dos::fopen(diary_dos, "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(dos::hold_against_others(fp), dos::hold_answer::held);
    dos::fclose(fp);
    EXPECT_EQ(dos::rename("c:\\system\\vantel.new", diary_dos), 0);
    EXPECT_EQ(vantel_test::read_file(diary), "new\r\n");
}

#else

// Whether this file system takes leases here (a FUSE or network one, or a
// file of another account's, does not: the run looks at /proc instead).
bool leases_here(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// The diary's hold is let go at once when another open breaks it (that
// open does not wait), and the break is told; another descriptor open on
// the file keeps it from being held at all.
TEST_F(HoldTest, TheDiarysHoldIsLetGoAtOnceAndTold) {
    if (!leases_here(diary)) GTEST_SKIP() << "no leases on this file system";
    dos::stream* fp = dos::fopen(diary_dos, "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(dos::hold_against_others(fp), dos::hold_answer::held);
    EXPECT_FALSE(dos::hold_broken());
    const auto before = std::chrono::steady_clock::now();
    const int other = ::open(diary.c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(other, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "the open waited for the lease";
    EXPECT_TRUE(dos::hold_broken());
    dos::release_hold();
    EXPECT_EQ(dos::hold_against_others(fp), dos::hold_answer::open_elsewhere);
    ::close(other);
    dos::fclose(fp);
}

// The new diary's hold keeps another program's open waiting until it is let
// go, and tells of it meanwhile.
TEST_F(HoldTest, AnOpenOfTheNewDiaryWaitsForItsRelease) {
    const fs::path made = drive_c / "SYSTEM" / "VANTEL.NEW";
    write_file(made, "new\r\n");
    if (!leases_here(made)) GTEST_SKIP() << "no leases on this file system";
    dos::stream* fp = dos::fopen("c:\\system\\vantel.new", "a");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(dos::hold_against_others(fp, dos::hold_of::new_diary), dos::hold_answer::held);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(made.c_str(), O_RDONLY);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the other open did not wait";
    EXPECT_TRUE(dos::hold_broken(dos::hold_of::new_diary));
    EXPECT_FALSE(dos::hold_broken(dos::hold_of::diary)) << "each hold is told of its own file";
    dos::release_hold(dos::hold_of::new_diary);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    dos::fclose(fp);
}

#endif

}  // namespace
