// A failure in each phase of a run, and what it leaves on both drives: in
// the checks nothing changes; while the journal stands the run is undone;
// after the commit, after the diary's replacement and while a stopped run is
// finished, the files stay for the next run, which then ends the job. The
// failures of the replacement run on to the credit notice; the others end
// the run at once.
#include <string>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const char notice_start[] = "If you find Vantelsweep,";

// The line after an error that names the host file its DOS name stands
// for, and the system's reason when it gave one.
std::string host_line(const std::string& dos_name, const fs::path& host, const std::string& why) {
    std::string line = "vantel: ";
    line += dos_name;
    line += " is ";
    line += host.string();
    if (!why.empty()) {
        line += ": ";
        line += why;
    }
    line += '\n';
    return line;
}

class FailurePhaseTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
        text = date_line(3, months_back(2)) + "two months back\n" + date_line(9, months_back(1)) + "last month\n" +
               date_line(1, months_back(0)) + "this month\n";
        write_file(diary, crlf(text));
        model = model_run_today(crlf(text));
        // An earlier run's archive of two months back, closed by an end mark.
        earlier = archive_back(2);
        write_file(drive_a / earlier, crlf(date_line(1, months_back(2)) + "from before\n") + "\x1a");
        start = files_on_both_drives();
        finished = final_archives(model, files_under(drive_a));
    }

    // vantel under strace, the calls `calls` on `path` failing with `fault`
    // ("error=EIO", "signal=KILL") at their `when`-th time.
    run_result traced(const fs::path& path, const std::string& calls, const std::string& fault, int when = 1,
                      bool quiet = false) {
        std::vector<std::string> argv =
            strace_command().log_discarded().on_path(path).trace(calls).inject(calls, fault, when).argv();
        argv.push_back(vantel_binary());
        if (quiet) argv.push_back("-q");
        return run(argv, root, {"ASAN_OPTIONS=verify_asan_link_order=0"});
    }

    run_result plain_run() { return run({vantel_binary(), "-q"}, root); }

    // The job done: every line in its archive or in the diary, once, and
    // none of the run's own files left.
    void expect_finished() {
        EXPECT_TRUE(same_files(files_under(drive_a), finished));
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
    }

    std::string text;
    run_model model;
    std::string earlier;
    file_map start;
    file_map finished;
};

TEST_F(FailurePhaseTest, CheckingLeavesBothDrivesAsTheyWere) {
    // The diary's second opening, the text stream the split reads.
    const run_result r = traced(diary, "openat", "error=EACCES", 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no credit notice";
    EXPECT_EQ(r.err, "vantel:ERROR - Cannot open c:\\system\\diary.dry\n" +
                         host_line("c:\\system\\diary.dry", diary, "Permission denied"));
    EXPECT_EQ(files_on_both_drives(), start);
}

// The new diary is flushed with the archives, in one wait, before the
// commit: a flush of it that fails undoes the run.
TEST_F(FailurePhaseTest, NewDiaryThatCannotBeFlushedIsUndone) {
    const run_result r = traced(replacement(), "fsync,fdatasync", "error=EIO");
    EXPECT_EQ(r.status, 1);
    // Flushed together with the archives, by a thread of the wait's that
    // keeps no reason of its flush: the line names the file, with the
    // reason or without it.
    const std::string error = "vantel:ERROR - can't write c:\\system\\VANTEL.NEW\n";
    EXPECT_TRUE(r.err == error + host_line("c:\\system\\VANTEL.NEW", replacement(), "") ||
                r.err == error + host_line("c:\\system\\VANTEL.NEW", replacement(), "Input/output error"))
        << r.err;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(files_on_both_drives(), start) << "undone";
    EXPECT_EQ(plain_run().status, 0);
    expect_finished();
}

// The old diary's second name, VANTEL.OLD: on a file system without hard
// links (FAT answers EPERM) the run goes on without it; any other failure
// to make it undoes the run.
TEST_F(FailurePhaseTest, OldDiarysSecondName) {
    {
        const run_result r = traced(diary, "link,linkat", "error=EPERM", 1, true);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "") << "FAT's answer is no error";
        expect_finished();
        EXPECT_FALSE(fs::exists(drive_c / "SYSTEM" / "VANTEL.OLD"));
    }
    write_file(diary, crlf(text));
    for (const auto& [name, bytes] : files_under(drive_a)) fs::remove(drive_a / name);
    write_file(drive_a / earlier, crlf(date_line(1, months_back(2)) + "from before\n") + "\x1a");
    ASSERT_EQ(files_on_both_drives(), start);
    const run_result r = traced(diary, "link,linkat", "error=EIO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantel:ERROR - can't write c:\\system\\VANTEL.OLD\n" +
                         host_line("c:\\system\\VANTEL.OLD", drive_c / "SYSTEM" / "VANTEL.OLD", "Input/output error"));
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(files_on_both_drives(), start) << "undone";
    EXPECT_EQ(plain_run().status, 0);
    expect_finished();
}

TEST_F(FailurePhaseTest, JournaledIsUndone) {
    // The archive of last month, written after two months back's.
    const std::string last_month = archive_back(1);
    const run_result r = traced(drive_a / last_month, "write", "error=ENOSPC");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantel:ERROR - can't write a:" + last_month + "\n" +
                         host_line("a:" + last_month, drive_a / last_month, "No space left on device"));
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(notice_start), std::string::npos) << "an early end: " << r.out;
    EXPECT_EQ(files_on_both_drives(), start) << "undone";
    EXPECT_EQ(plain_run().status, 0);
    expect_finished();
}

TEST_F(FailurePhaseTest, CommittedIsFinishedByTheNextRun) {
    const run_result r = traced(replacement(), "rename,renameat,renameat2", "error=EIO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantel:ERROR - can't move VANTEL.NEW to c:\\system\\diary.dry; the next run will finish it\n" +
                         host_line("c:\\system\\diary.dry", diary, "Input/output error"));
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(notice_start), std::string::npos) << "runs on to the credit notice: " << r.out;
    const file_map a = files_under(drive_a);
    for (const auto& [name, bytes] : finished) EXPECT_EQ(escaped(a.at(name)), escaped(bytes)) << "complete: " << name;
    EXPECT_EQ(read_file(drive_c / "SYSTEM" / "VANTEL.RUN").find("\r\ncommitted\r\n") != std::string::npos, true);
    EXPECT_EQ(read_file(diary), crlf(text)) << "the old diary, whole";
    const run_result next = plain_run();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.out.rfind("vantel: finished the run that was stopped\n", 0), 0u) << next.out;
    EXPECT_EQ(next.err, "");
    expect_finished();
}

TEST_F(FailurePhaseTest, ReplacedLeavesOnlyLeftoversForTheNextRun) {
    const run_result r = traced(drive_a / "VANTEL.JNL", "unlink,unlinkat", "error=EIO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantel:ERROR - can't delete a:VANTEL.JNL; the next run will finish it\n" +
                         host_line("a:VANTEL.JNL", drive_a / "VANTEL.JNL", "Input/output error"));
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(notice_start), std::string::npos) << r.out;
    EXPECT_EQ(read_file(diary), model.kept) << "the new diary";
    EXPECT_TRUE(fs::exists(drive_a / "VANTEL.JNL"));
    const run_result next = plain_run();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.out.rfind("vantel: finished the run that was stopped\n", 0), 0u) << next.out;
    EXPECT_EQ(next.err, "");
    expect_finished();
}

// Drive A:'s folder is forced to the disk when the journal is made, before
// the commit (the names of the new archives with it)
// and after the deletions there, before the record goes. Failing before the
// commit, the run is undone; failing after the deletions, the record stays,
// so that a journal that a power cut brought back is never found without
// it, and the next run ends the job.
TEST_F(FailurePhaseTest, DriveAsFolderThatCannotBeForced) {
    const struct {
        int when;  // the folder's fsync that fails
        std::string err;
        bool undone;
    } cases[] = {
        // "drive A:" is no DOS path: no line of the host's.
        {2, "vantel:ERROR - can't write drive A:\n", true},
        {3,
         "vantel:ERROR - can't delete a:VANTEL.JNL; the next run will finish it\n" +
             host_line("a:VANTEL.JNL", drive_a / "VANTEL.JNL", "Input/output error"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("fsync " + std::to_string(c.when) + " of drive A:'s folder");
        write_file(diary, crlf(text));
        const run_result r = traced(drive_a, "fsync", "error=EIO", c.when, true);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        if (c.undone) {
            EXPECT_EQ(files_on_both_drives(), start) << "undone";
        } else {
            EXPECT_EQ(read_file(diary), model.kept) << "the new diary";
            EXPECT_TRUE(fs::exists(drive_c / "SYSTEM" / "VANTEL.RUN")) << "the record stays";
        }
        const run_result next = plain_run();
        EXPECT_EQ(next.status, 0) << next.out;
        expect_finished();
        // The next case starts where this one did.
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(drive_a / earlier, crlf(date_line(1, months_back(2)) + "from before\n") + "\x1a");
    }
}

TEST_F(FailurePhaseTest, FinishingLeavesTheStoppedRunForTheNextRun) {
    // Stopped as it put the new diary in place, after its commit.
    EXPECT_NE(traced(replacement(), "rename,renameat,renameat2", "signal=KILL", 1, true).status, 0);
    const file_map stopped = files_on_both_drives();
    ASSERT_EQ(read_file(drive_c / "SYSTEM" / "VANTEL.RUN").find("\r\ncommitted\r\n") != std::string::npos, true);
    // The finish fails at the same rename.
    const run_result r = traced(replacement(), "rename,renameat,renameat2", "error=EIO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "an early end, before the run's own work";
    EXPECT_EQ(r.err, "vantel:ERROR - can't move VANTEL.NEW to c:\\system\\diary.dry; the next run will finish it\n" +
                         host_line("c:\\system\\diary.dry", diary, "Input/output error"));
    EXPECT_EQ(files_on_both_drives(), stopped);
    const run_result next = plain_run();
    EXPECT_EQ(next.status, 0);
    expect_finished();
}

}  // namespace
