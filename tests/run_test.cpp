// The whole program, run as a process on scratch drive folders with the date
// under the test's control; every file checked byte for byte afterwards.
#include <sys/stat.h>

#include <string>

#include "tests/process.h"
#include "tests/model.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

// Runs the program as a process over the scratch drives and compares its exit status, printed
// lines and resulting files with exact expectations. A test writes a diary on drive C: and calls
// vantel(), which sets the date to 15 June 1992 by default. Where a test compares a drive whole, a
// leftover journal or temporary file fails it too. The two kill tests stop a first run with
// killed_at_path and then start the program again on the same folders, so the files on the drives
// are what carries state from one run to the next.
const std::string notice = credit_notice;

class RunTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
    }

    run_result vantel(const std::string& date = "1992-06-15", const std::vector<std::string>& args = {}) {
        return run_vantel_on(date, root, args);
    }
};

// The samples use plain LF and go through crlf() before use. November holds two entries, so one
// archive has to collect both.
const std::string nov91 = "Fr 01/11/91\nbonfire night plans\nMo 18/11/91\ncold\n";
const std::string jan92 = "We 01/01/92\nnew year\n";
const std::string may92 = "Tu 05/05/92\nspring\n";
const std::string jun92 = "Mo 01/06/92\njune\n";
const std::string aug92 = "Mo 03/08/92\nholiday booked\n";

// Seen from June 1992, November, January and May are past and leave for one archive each, in diary
// order; the current month and the later August stay.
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

// A block that its archive holds already, byte for byte, is never archived
// again: a diary saved back whole after a run (the application kept it in
// memory) is refused with nothing changed. A block of its date line alone,
// the same date with other entries, and a block that the archive holds
// only as the start of a longer one are archived as ever.
TEST_F(RunTest, ABlockItsArchiveHoldsAlreadyIsNotArchivedTwice) {
    const std::string refusal =
        "vantel:ERROR - a:NOV91.DRY already holds the block of Fr 01/11/91: the diary holds months that were "
        "archived before (saved back whole?); take them out of the diary and run again; nothing was changed\n";
    const struct {
        const char* name;
        std::string archive;  // a:NOV91.DRY before the run
        std::string diary;
        bool refused;
    } cases[] = {
        {"saved back whole after a run", crlf(nov91), nov91 + jun92, true},
        {"the archive with an end mark, the block among others", crlf(nov91 + "Sa 30/11/91\nlast\n") + "\x1a",
         "Fr 01/11/91\nbonfire night plans\n" + jun92, true},
        {"a block of its date line alone", crlf("Fr 01/11/91\n"), "Fr 01/11/91\n" + jun92, false},
        {"the same date, other entries", crlf(nov91), "Fr 01/11/91\nfireworks\n" + jun92, false},
        {"held only as the start of a longer block", crlf("Fr 01/11/91\nbonfire night plans\nand more\n"),
         "Fr 01/11/91\nbonfire night plans\n" + jun92, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(drive_a / "NOV91.DRY", c.archive);
        write_file(diary, crlf(c.diary));
        const file_map a_before = files_under(drive_a);
        const file_map c_before = files_under(drive_c);
        const run_result preview = vantel("1992-06-15", {"-n"});
        EXPECT_EQ(preview.out.find(refusal) != std::string::npos, c.refused) << preview.out;
        EXPECT_EQ(preview.err, "") << "the preview tells its stop on standard output";
        const run_result r = vantel("1992-06-15", {"-q"});
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Creating a:NOV91.DRY\n");
            EXPECT_EQ(r.err, refusal);
            EXPECT_TRUE(same_files(files_under(drive_a), a_before)) << "nothing changed";
            EXPECT_TRUE(same_files(files_under(drive_c), c_before)) << "nothing changed";
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            const run_model model = model_run(crlf(c.diary), 6, 92);
            EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, a_before)));
            EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
        }
    }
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

// With no block left to keep, no Updating line is expected, yet the diary file must still exist
// with zero bytes.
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

// A diary that a run rewrites (a block went to its archive) is DOS text
// after it; one with nothing to archive is not rewritten: the same file,
// its bytes and its time as they were, line ends and all.
TEST_F(RunTest, EveryBlockKeptIsRewrittenAsDosTextWhenABlockIsArchived) {
    // LF-only line ends, a stray CR and end marks at the end.
    const std::string kept = "Mo 01/06/92\njune\rline\nMo 03/08/92\r\nholiday\n\x1a\x1a";
    write_file(diary, "Tu 05/05/92\nspring\n" + kept);
    run_result r = vantel();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", crlf("Tu 05/05/92\nspring\n")}}));
    EXPECT_TRUE(same_files(files_under(drive_c),
                           {{"SYSTEM/DIARY.DRY", "Mo 01/06/92\r\njuneline\r\nMo 03/08/92\r\nholiday\r\n"}}));

    fs::remove_all(drive_a);
    fs::create_directories(drive_a);
    write_file(diary, kept);
    struct ::stat before {};
    ASSERT_EQ(::stat(diary.c_str(), &before), 0);
    r = vantel();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Updating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", kept}})) << "nothing changed";
    struct ::stat after {};
    ASSERT_EQ(::stat(diary.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Lines that stay past what a run holds back (2 MiB): what it made for
    // them goes again.
    std::string big = "Mo 01/06/92\n";
    while (big.size() < (3u << 20)) big += "a line of June that stays, with no CR\n";
    write_file(diary, big);
    ASSERT_EQ(::stat(diary.c_str(), &before), 0);
    r = vantel();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_files(files_under(drive_a), {}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", big}})) << "nothing changed";
    ASSERT_EQ(::stat(diary.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
}

TEST_F(RunTest, DiaryFoundWhateverTheCaseOfItsName) {
    // SetUp made the upper-case folder; if it stayed, a case-sensitive host would have two folders
    // that match.
    fs::remove_all(drive_c / "SYSTEM");
    write_file(drive_c / "system" / "diary.dry", crlf(may92 + jun92));
    const run_result r = vantel();
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_c), {{"system/diary.dry", crlf(jun92)}}));
}

// The other side of the boundary, a diary as large as the room, is refused:
// see the refusal table (refusal_test.cpp).
TEST_F(RunTest, DiaryOneByteSmallerThanTheRoomOnAIsArchived) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << skip_reason::no_tmpfs;
    mount_small(drive_a, "1m");  // exactly 1048576 bytes free
    const std::string blocks = crlf(may92 + jun92);
    write_file(diary, blocks + std::string(1048575 - blocks.size(), '\x1a'));
    const run_result r = vantel();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(jun92)}}));
}

TEST_F(RunTest, InterruptedRunIsUndoneThenDoneOnce) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    // A run stopped midway, as it flushes the archive it appended to: its
    // journal, the archive's new lines written but not flushed. The diary
    // itself is whole.
    const std::string earlier = crlf("Fr 01/05/92\nearlier run\n");
    write_file(diary, crlf(may92 + jun92));
    write_file(drive_a / "MAY92.DRY", earlier);
    EXPECT_NE(run_vantel_on("1992-06-15", root, {}, killed_at_path(drive_a / "MAY92.DRY", "fsync")).status, 0);
    EXPECT_TRUE(fs::exists(drive_a / "VANTEL.JNL"));
    EXPECT_EQ(read_file(drive_a / "MAY92.DRY"), earlier + crlf(may92));
    const run_result r = vantel();
    EXPECT_EQ(r.out, std::string("Creating a:MAY92.DRY\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", earlier + crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(jun92)}}));
}

TEST_F(RunTest, KilledAtTheReplacementOfTheDiaryIsFinishedByTheNextRun) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    if (testing_windows_build()) GTEST_SKIP() << skip_reason::wine_makes_the_renames;
    write_file(diary, crlf(may92 + jun92));
    // The rename of the new diary into its place, after the commit, kills
    // the process: the archives, the new diary and the committed record are
    // on disk by then.
    const run_result r = run_vantel_on("1992-06-15", root, {},
                                       killed_at_path(drive_c / "SYSTEM" / "VANTEL.NEW", "rename,renameat,renameat2"));
    EXPECT_NE(r.status, 0) << "strace reports the kill";
    EXPECT_EQ(read_file(diary), crlf(may92 + jun92)) << "the old diary, whole";
    EXPECT_EQ(read_file(drive_a / "MAY92.DRY"), crlf(may92));
    EXPECT_NE(read_file(drive_c / "SYSTEM" / "VANTEL.RUN").find("\r\ncommitted\r\n"), std::string::npos)
        << "the committed record";
    // The diary application appends an entry before the next run.
    const std::string appended = crlf("Tu 16/06/92\nwritten after the kill\n");
    write_file(diary, crlf(may92 + jun92) + appended);
    const run_result next = vantel();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.out, std::string("vantel: finished the run that was stopped\nUpdating DIARY.DRY\n") + notice);
    EXPECT_TRUE(same_files(files_under(drive_a), {{"MAY92.DRY", crlf(may92)}}));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(jun92) + appended}}));
}

}  // namespace
