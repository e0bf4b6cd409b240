// The whole program, run as a process on scratch drive folders with the date
// under the test's control; every file checked byte for byte afterwards.
#include <sys/mount.h>

#include <string>

#include "tests/process.h"
#include "tests/model.h"
#include "tests/scratch.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const std::string notice = credit_notice;
const char wineserver_renames[] = "under wine, wineserver makes the renames, out of strace's reach";

class RunTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << "libfaketime is not installed";
    }

    run_result vantel(const std::string& date = "1992-06-15", const std::vector<std::string>& args = {}) {
        return run_vantel_on(date, root, args);
    }

    // A run killed as it renames the new diary into its place: its second
    // rename, after the commit record took the journal's place.
    run_result killed_at_the_diary_rename() {
        return run_vantel_on("1992-06-15", root, {}, killed_at("rename,renameat,renameat2", 2));
    }

    void mount_small(const fs::path& dir, const char* size) {
        const std::string options = std::string("size=") + size;
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()), 0);
    }
};

const std::string nov91 = "Fr 01/11/91\nbonfire night plans\nMo 18/11/91\ncold\n";
const std::string jan92 = "We 01/01/92\nnew year\n";
const std::string may92 = "Tu 05/05/92\nspring\n";
const std::string jun92 = "Mo 01/06/92\njune\n";
const std::string aug92 = "Mo 03/08/92\nholiday booked\n";

TEST_F(RunTest, TypicalRunArchivesEachPastMonth) {
    write_file(diary, crlf(nov91 + jan92 + may92 + jun92 + aug92));
    const run_result r = vantel();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Creating a:NOV91.DRY\nCreating a:JAN92.DRY\nCreating a:MAY92.DRY\n"
                                 "Updating DIARY.DRY\n") + notice);
    EXPECT_GE(r.seconds, 1.9) << "the notice follows a pause of two seconds";
    EXPECT_TRUE(same_files(files_under(drive_a),
                           {{"NOV91.DRY", crlf(nov91)}, {"JAN92.DRY", crlf(jan92)}, {"MAY92.DRY", crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(jun92 + aug92)}}));
}

TEST_F(RunTest, RewrittenDiaryKeepsItsPermissions) {
    if (testing_windows_build()) GTEST_SKIP() << "the Windows build keeps no POSIX permission bits";
    write_file(diary, crlf(may92 + jun92));
    fs::permissions(diary, fs::perms::owner_read | fs::perms::owner_write);
    const run_result r = vantel();
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_EQ(read_file(diary), crlf(jun92));
    EXPECT_EQ(fs::status(diary).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RunTest, MissingDiaryTouchesNothing) {
    fs::remove(diary);
    write_file(drive_a / "JAN92.DRY", "old");
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: c:\\system\\diary.dry is not accessible\n");
    EXPECT_TRUE(same_files(files_under(drive_a), {{"JAN92.DRY", "old"}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {}));
}

TEST_F(RunTest, UnreadableSizeEndsTheRunWithItsMessage) {
    if (!have_tool("strace")) GTEST_SKIP() << "strace is not installed";
    write_file(diary, crlf(may92 + jun92));
    // The size is found by seeking to the end; make that seek fail.
    const run_result r = run({"strace", "-f", "-qq", "-o", "/dev/null", "-P", diary.string(), "-e",
                              "inject=lseek:error=EIO", vantel_binary()},
                             root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "getfsize:ERROR - fstat error\n");
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_EQ(read_file(diary), crlf(may92 + jun92));
}

TEST_F(RunTest, EveryBlockPurgedLeavesAnEmptyDiary) {
    write_file(diary, crlf(nov91 + may92));
    const run_result r = vantel();
    EXPECT_EQ(r.out, std::string("Creating a:NOV91.DRY\nCreating a:MAY92.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"NOV91.DRY", crlf(nov91)}, {"MAY92.DRY", crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", ""}}));
}

TEST_F(RunTest, EmptyDiaryIsMadeAgainEmpty) {
    write_file(diary, "");
    const run_result r = vantel();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", ""}}));
}

TEST_F(RunTest, EveryBlockKeptIsRewrittenAsDosText) {
    // LF-only line ends, a stray CR and end marks at the end.
    write_file(diary, "Mo 01/06/92\njune\rline\nMo 03/08/92\r\nholiday\n\x1a\x1a");
    const run_result r = vantel();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Updating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_TRUE(same_files(files_under(drive_c),
                           {{"SYSTEM/DIARY.DRY", "Mo 01/06/92\r\njuneline\r\nMo 03/08/92\r\nholiday\r\n"}}));
}

TEST_F(RunTest, DiaryFoundWhateverTheCaseOfItsName) {
    fs::remove_all(drive_c / "SYSTEM");
    write_file(drive_c / "system" / "diary.dry", crlf(may92 + jun92));
    const run_result r = vantel();
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_c), {{"system/diary.dry", crlf(jun92)}}));
}

TEST_F(RunTest, RoomCheckIsStrict) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << "needs a tmpfs mount (root)";
    mount_small(drive_a, "1m");  // exactly 1048576 bytes free
    const std::string blocks = crlf(may92 + jun92);
    const auto padded = [&](std::size_t size) { return blocks + std::string(size - blocks.size(), '\x1a'); };

    write_file(diary, padded(1048576));
    run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: There is not enough room on\n       the A drive to perge diary.dry\n");
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_EQ(read_file(diary), padded(1048576));

    write_file(diary, padded(1048575));
    r = vantel();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(jun92)}}));
}

TEST_F(RunTest, FullFloppyLeavesEverythingAsItWas) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << "needs a tmpfs mount (root)";
    mount_small(drive_a, "64k");
    write_file(drive_a / "APR92.DRY", crlf("Fr 03/04/92\nearlier\n"));
    // Fits the room check, but not once its LF-only lines are written as CR LF.
    std::string big = "Mo 06/04/92\n";
    while (big.size() < 60000) big += "e\n";
    write_file(diary, big + jun92);
    const file_map before_a = files_under(drive_a);
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Creating a:APR92.DRY\nvantel:ERROR - can't write a:APR92.DRY\n");
    EXPECT_TRUE(same_files(files_under(drive_a), before_a));
    EXPECT_EQ(read_file(diary), big + jun92);
}

TEST_F(RunTest, ReadOnlyDiaryIsRefusedBeforeAnythingIsWritten) {
    write_file(diary, crlf(may92 + jun92));
    fs::permissions(diary, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vantel:ERROR - can't replace c:\\system\\diary.dry\n");
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_EQ(read_file(diary), crlf(may92 + jun92));
}

TEST_F(RunTest, DiaryInAFolderThatTakesNoNewFileIsRefused) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << "needs a tmpfs mount (root)";
    // A read-only file system refuses a new file even to root.
    mount_small(drive_c, "64k");
    write_file(diary, crlf(may92 + jun92));
    ASSERT_EQ(::mount("tmpfs", drive_c.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vantel:ERROR - can't replace c:\\system\\diary.dry\n");
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_EQ(read_file(diary), crlf(may92 + jun92));
}

TEST_F(RunTest, DiaryWithDataAfterItsEndMarkIsRefusedUntouched) {
    // DOS shows nothing after the first Ctrl-Z; the June lines there would
    // vanish from the rewritten diary.
    const std::string bytes = crlf(nov91) + "\x1a" + crlf(jun92);
    write_file(diary, bytes);
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vantel:ERROR - diary.dry has data after its end mark\n");
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_EQ(read_file(diary), bytes);
}

TEST_F(RunTest, ArchiveWithDataAfterItsEndMarkEndsTheRunUndone) {
    const std::string hidden = crlf("Fr 01/05/92\nearlier\n") + "\x1a" + "hidden\r\n";
    write_file(drive_a / "JAN92.DRY", crlf("We 01/01/92\nold\n") + "\x1a");
    write_file(drive_a / "MAY92.DRY", hidden);
    write_file(diary, crlf(jan92 + may92 + jun92));
    const file_map before = files_under(drive_a);
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Creating a:JAN92.DRY\nCreating a:MAY92.DRY\n"
                     "vantel:ERROR - can't append to a:MAY92.DRY: it has data after its end mark\n");
    EXPECT_TRUE(same_files(files_under(drive_a), before)) << "JAN92.DRY given back byte for byte, its end mark too";
    EXPECT_EQ(read_file(diary), crlf(jan92 + may92 + jun92));
}

TEST_F(RunTest, TemporaryDiaryLeftByAnEarlierRunIsNeverTouched) {
    write_file(diary, crlf(may92));
    write_file(drive_a / "NDIARY.TMP", crlf(jun92));
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vantel:ERROR - a:ndiary.tmp is left from an earlier run\n");
    EXPECT_TRUE(same_files(files_under(drive_a), {{"NDIARY.TMP", crlf(jun92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(may92)}}));
}

TEST_F(RunTest, InterruptedRunIsUndoneThenDoneOnce) {
    // What a run stopped midway leaves: its journal, a half-appended archive
    // and a half-written temporary diary. The diary itself is whole.
    const std::string earlier = crlf("Fr 01/05/92\nearlier run\n");
    write_file(diary, crlf(may92 + jun92));
    write_file(drive_a / "MAY92.DRY", earlier + crlf(may92).substr(0, 9));
    write_file(drive_a / "NDIARY.TMP", "Mo 01/0");
    write_file(drive_a / "VANTEL.JNL", std::to_string(earlier.size()) + " a:MAY92.DRY\r\n-1 a:ndiary.tmp\r\n");
    const run_result r = vantel();
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", earlier + crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(jun92)}}));
}

TEST_F(RunTest, FailedCopyToTheDiaryIsReportedAndUndone) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << "needs a tmpfs mount (root)";
    // C: is too small for the rewritten diary beside the old one: LF-only
    // lines grow by half once they are written with CR LF.
    mount_small(drive_c, "64k");
    fs::create_directories(drive_c / "SYSTEM");
    write_file(drive_a / "MAY92.DRY", crlf(may92));
    std::string kept = "Mo 01/06/92\n";
    while (kept.size() < 30000) kept += "x\n";
    write_file(diary, "Tu 12/05/92\nmore may\n" + kept);
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") +
                         "vantel:ERROR - can't move a:ndiary.tmp to c:\\system\\diary.dry; nothing was archived\n" +
                         notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", "Tu 12/05/92\nmore may\n" + kept}}));
}

TEST_F(RunTest, KilledAtTheReplacementOfTheDiaryIsFinishedByTheNextRun) {
    if (!have_tool("strace")) GTEST_SKIP() << "strace is not installed";
    if (testing_windows_build()) GTEST_SKIP() << wineserver_renames;
    write_file(diary, crlf(may92 + jun92));
    // The rename of the new diary into its place kills the process: the
    // archives, the new diary and the commit record are on disk by then.
    const run_result r = killed_at_the_diary_rename();
    EXPECT_NE(r.status, 0) << "strace reports the kill";
    EXPECT_EQ(read_file(diary), crlf(may92 + jun92)) << "the old diary, whole";
    EXPECT_EQ(read_file(drive_a / "MAY92.DRY"), crlf(may92));
    EXPECT_TRUE(read_file(drive_a / "VANTEL.JNL").rfind("vantel commit 1\r\n", 0) == 0) << "the commit record";
    // The diary application appends an entry before the next run.
    const std::string appended = crlf("Tu 16/06/92\nwritten after the kill\n");
    write_file(diary, crlf(may92 + jun92) + appended);
    const run_result next = vantel();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.out, std::string("vantel: finished the run that was stopped\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(jun92) + appended}}));
}

TEST_F(RunTest, StoppedRunWhoseDiaryWasEditedIsLeftAsItIs) {
    if (!have_tool("strace")) GTEST_SKIP() << "strace is not installed";
    if (testing_windows_build()) GTEST_SKIP() << wineserver_renames;
    write_file(diary, crlf(may92 + jun92));
    const run_result r = killed_at_the_diary_rename();
    EXPECT_NE(r.status, 0);
    write_file(diary, crlf("Tu 05/05/92\nspring, edited\n" + jun92));
    const file_map before = both_drives();
    const run_result next = vantel();
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.out,
              "vantel:ERROR - can't finish the run that was stopped: c:\\system\\diary.dry was changed since\n"
              "vantel: its archives on A: are complete; a:ndiary.tmp holds the lines that were to stay\n");
    EXPECT_TRUE(same_files(both_drives(), before)) << "nothing changed";
}

}  // namespace
