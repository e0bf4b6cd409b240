// The diary application at work: a diary that another program holds open
// when the run starts (for reading, for writing, locked) is left as it is,
// both drives byte for byte, and the run ends with status 75; one that
// another program opens during the run, before its commit, is let go at
// once (that program is not kept waiting), and the run is undone and ends
// with 75; the next run, once it is closed, does the job. A handle on the
// old file, opened after the commit, keeps VANTEL.OLD until it is let go.
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const std::string text = "Tu 05/05/92\nspring\nMo 01/06/92\njune\n";

class OpenDiaryTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
        if (testing_windows_build()) GTEST_SKIP() << "the Windows build holds no lease";
        write_file(diary, crlf(text));
    }

    // `holder` (a shell script on "$1", the diary) started in a session of
    // its own while the run runs, then ended with every process of it.
    run_result with_holder(const std::string& holder, const std::vector<std::string>& wrap = {}) {
        const fs::path pid_file = root / "holder.pid";
        const fs::path mark(started());
        const run_result spawned =
            run({"sh", "-c", "setsid sh -c \"$0\" holder \"$1\" >/dev/null 2>&1 </dev/null & echo $! > \"$2\"",
                 holder, diary.string(), pid_file.string()},
                root);
        EXPECT_EQ(spawned.status, 0) << spawned.err;
        // The holder has the diary open once it says so.
        for (int i = 0; i < 500 && !fs::exists(mark); ++i) run({"sleep", "0.01"}, root);
        EXPECT_TRUE(fs::exists(mark)) << "the holder did not start";
        const run_result r = run_vantel_on("1992-06-15", root, {"-q"}, wrap);
        run({"sh", "-c", "kill -- -$(cat \"$1\") 2>/dev/null; sleep 0.2", "sh", pid_file.string()}, root);
        fs::remove(pid_file);
        fs::remove(mark);
        return r;
    }

    std::string started() const { return (root / "holder.started").string(); }
};

TEST_F(OpenDiaryTest, ADiaryOpenElsewhereIsLeftAsItIs) {
    if (!have_tool("flock")) GTEST_SKIP() << "flock(1) is not installed";
    const std::string mark = "touch " + started() + "; ";
    const struct {
        const char* name;
        std::string holder;
    } holders[] = {
        {"open for reading", "exec 3<\"$1\"; " + mark + "exec sleep 30"},
        {"open for writing", "exec 3>>\"$1\"; " + mark + "exec sleep 30"},
        {"locked (flock)", "exec flock \"$1\" sh -c '" + mark + "exec sleep 30'"},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        const file_map before = both_drives();
        const run_result r = with_holder(h.holder);
        EXPECT_EQ(r.status, 75) << r.out << r.err;
        EXPECT_EQ(r.out, "") << "stopped before any of the run's work";
        EXPECT_EQ(r.err.rfind("vantel: c:\\system\\diary.dry is open in another program (", 0), 0u) << r.err;
        const std::string end = "); nothing was changed; run again when it is closed\n";
        EXPECT_TRUE(r.err.size() > end.size() && r.err.compare(r.err.size() - end.size(), end.size(), end) == 0)
            << "the message alone, no host line: " << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_EQ(both_drives(), before) << "nothing changed";
    }
    // Closed: the run does the job.
    const run_result r = run_vantel_on("1992-06-15", root, {"-q"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const run_model model = model_run(crlf(text), 6, 92);
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
}

// Opened while the run waits for the disk before its commit (a second and a
// half at its first flush, tests/slow_sync.cpp): the other program's open
// goes through at once, and the run is undone.
TEST_F(OpenDiaryTest, ADiaryOpenedBeforeTheCommitUndoesTheRun) {
    const file_map before = both_drives();
    const fs::path opened = root / "opened";
    const std::string holder =
        "touch " + started() + "; sleep 0.5; exec 3<\"$1\"; touch " + opened.string() + "; exec sleep 30";
    const std::vector<std::string> wrap = {"env", "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC,
                                           "VANTEL_TEST_SYNC_DELAY_MS=1500"};
    const run_result r = with_holder(holder, wrap);
    EXPECT_EQ(r.status, 75) << r.out << r.err;
    EXPECT_EQ(r.err, "vantel: c:\\system\\diary.dry was opened by another program during the run; nothing was "
                     "changed; run again when it is closed\n");
    EXPECT_EQ(r.out.find("vantel:"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(opened)) << "the other program's open was kept waiting";
    EXPECT_EQ(both_drives(), before) << "undone";
    fs::remove(opened);
}

// A program that opens the old file after the commit (the run held a second
// and a half at the commit's flush, once VANTEL.OLD is made) and writes an
// entry through
// that handle: the run waits for it to close, then carries the entry and
// deletes VANTEL.OLD; one that keeps it open past the wait leaves
// VANTEL.OLD and the record, status 75, and the next run, once it is
// closed, carries what it wrote and finishes. The entry stands once.
TEST_F(OpenDiaryTest, AHandleOnTheOldFileKeepsItUntilItIsLetGo) {
    const fs::path old = drive_c / "SYSTEM" / "VANTEL.OLD";
    const std::string entry = crlf("Tu 09/06/92\nheld open\n");
    const std::vector<std::string> wrap = {"env", "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC,
                                           "VANTEL_TEST_SYNC_DELAY_MS=1500",
                                           "VANTEL_TEST_SYNC_DELAY_ONCE_THERE=" + old.string()};
    const run_model model = model_run(crlf(text), 6, 92);
    const struct {
        const char* name;
        const char* after_entry;  // what the holder does once it has written
        int status;
    } cases[] = {
        {"closed within the wait", "exit 0", 0},
        {"held past the wait", "exec sleep 30", 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(diary, crlf(text));
        for (const auto& f : files_under(drive_a)) fs::remove(drive_a / f.first);
        const std::string holder = "touch " + started() + "; while [ ! -e '" + old.string() +
                                   "' ]; do sleep 0.01; done; exec 3>>\"$1\"; sleep 2; printf '" + entry +
                                   "' >&3; " + c.after_entry;
        const run_result r = with_holder(holder, wrap);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 75) {
            EXPECT_EQ(r.err, "vantel: the diary's old file, kept as c:\\system\\VANTEL.OLD, is still open in another "
                             "program; the diary holds what was written to it so far, and the next run carries what "
                             "is written to it since; run again when it is closed\n");
            EXPECT_TRUE(fs::exists(old));
            EXPECT_TRUE(fs::exists(drive_c / "SYSTEM" / "VANTEL.RUN"));
            const run_result next = run_vantel_on("1992-06-15", root, {"-q"});
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_EQ(next.out.rfind("vantel: finished the run that was stopped\n", 0), 0u) << next.out;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept + entry}}));
    }
}

}  // namespace
