// What keeps a run's hands off files that are not the ones it checked, on
// both hosts (the Windows build driven through wine, whose server makes its
// file system calls): an archive replaced at its name between the run's
// look at it and its open for writing is not written; and a stopped run's
// floppy swapped for another between runs is told by what the floppy holds
// (its journal, the run's keyed records), not by its volume's numbers, which
// wine gives alike to every folder of one host file system.
//
// The dates are the real ones: the diaries are dated around today.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"
#include "tests/wine_server.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string dated(int day, int back) { return date_line(day, months_back(back)); }

// The files of a folder but the lock file that a run whose wine server was
// killed leaves behind (the next runs take it as it is).
file_map without_locks(file_map files) {
    std::erase_if(files, [](const auto& file) { return file.first.ends_with("VANTEL.LCK"); });
    return files;
}

class GuardTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    }

    // The calls `calls` on the host file `path` made with `action` as the
    // run makes them: traced in the run's own process on a POSIX host, and
    // in the wine server for the Windows build. Returns what the run gave.
    // At the `when`-th such call alone, when it is given.
    run_result run_with(const fs::path& path, const std::string& calls, const std::string& action, int when = 0) {
        strace_command options = strace_command::options().on_path(path).trace(calls);
        if (when > 0) {
            options.inject(calls, action, when);
        } else {
            options.inject(calls, action);
        }
        if (!testing_windows_build()) {
            std::vector<std::string> argv = strace_command().log_discarded().with(options).argv();
            argv.insert(argv.end(), {vantel_binary(), "-q"});
            return run(argv, root, {"ASAN_OPTIONS=verify_asan_link_order=0"});
        }
        const pid_t server = wine_server(root);
        if (server <= 0) {
            ADD_FAILURE() << "no wine server found";
            return {};
        }
        std::unique_ptr<background> tracer =
            trace_wine_server(server, strace_command::options().log_discarded().with(options));
        if (tracer == nullptr) {
            ADD_FAILURE() << "the wine server could not be traced";
            return {};
        }
        const run_result r = run({vantel_binary(), "-q"}, root);
        tracer->stop(SIGINT);
        return r;
    }
};

// An archive that a run has looked at, replaced at its name by another file
// (by a rename, as any program with a right to drive A: may) before the run
// opens it to append: that file is never written, and the run is undone.
// Every open of the archive's name is held up 0.3 s, as a slow drive would
// hold it, and the file is swapped in as soon as the run's journal is there.
TEST_F(GuardTest, AnArchiveReplacedAfterItsCheckIsNotWritten) {
    const std::string archive = archive_back(2);
    const std::string earlier = crlf(dated(1, 2) + "an earlier run's\n");
    write_file(drive_a / archive, earlier);
    const std::string text = crlf(dated(3, 2) + "two months back\n" + dated(4, 0) + "this month\n");
    write_file(diary, text);
    const std::string theirs = "another program's file\r\n";
    write_file(root / "theirs", theirs);

    std::atomic<bool> done{false};
    std::atomic<bool> swapped{false};
    std::thread swapper([&] {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < give_up) {
            if (fs::exists(drive_a / "VANTEL.JNL")) {
                std::error_code ec;
                fs::rename(root / "theirs", drive_a / archive, ec);
                swapped = !ec;
                return;
            }
            std::this_thread::sleep_for(200us);
        }
    });
    const run_result r = run_with(drive_a / archive, "open,openat", "delay_enter=300000");
    done = true;
    swapper.join();
    ASSERT_TRUE(swapped) << "the journal never appeared: " << r.out << r.err;
    EXPECT_EQ(escaped(read_file(drive_a / archive)), escaped(theirs)) << r.out << r.err;
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("vantel:ERROR - can't open a:" + archive + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(escaped(read_file(diary)), escaped(text));
    EXPECT_FALSE(fs::exists(drive_a / "VANTEL.JNL")) << "the run was undone";
    EXPECT_FALSE(fs::exists(drive_c / "SYSTEM" / "VANTEL.RUN"));
}

// A run stopped as its commit's record takes its place (the Windows build's
// system stopping as a whole there: its wine server killed at that rename),
// every archive written; then another floppy in the drive: that floppy is
// not touched, and the run asks for its own; with its own back, the next
// run finishes the job, each line once. Under wine both floppies are
// folders of one host file system, of one volume serial number.
TEST_F(GuardTest, AStoppedRunTellsItsFloppyFromAnother) {
    const std::string text =
        crlf(dated(2, 2) + "two months back\n" + dated(5, 1) + "last month\n" + dated(1, 0) + "this month\n");
    write_file(diary, text);
    const run_model model = model_run_today(text);
    const fs::path second = root / "second-floppy";
    write_file(second / "NOTES.TXT", "another floppy\n");
    const file_map a_before = files_under(drive_a);

    // The second rename of the record's draft: the first makes the record.
    const run_result stopped =
        run_with(drive_c / "SYSTEM" / "VANTEL.RCD", "rename,renameat,renameat2", "signal=KILL", 2);
    if (testing_windows_build()) {
        // The programs of the server that is gone wait on it: they are
        // ended, and a server started again, as after a crash.
        for (const pid_t orphan : wine_programs()) ::kill(orphan, SIGKILL);
        EXPECT_TRUE(wait_until([] { return wine_programs().empty(); })) << "wine's programs stay";
        restart_wine(root);
    } else {
        EXPECT_NE(stopped.status, 0) << stopped.out;
    }
    ASSERT_TRUE(fs::exists(drive_a / "VANTEL.JNL") && fs::exists(drive_c / "SYSTEM" / "VANTEL.RUN"))
        << "the run was stopped before its end: " << stopped.out << stopped.err;

    const file_map a_stopped = files_under(drive_a);
    const file_map c_stopped = files_under(drive_c);
    const run_result other = run({vantel_binary(), "-q"}, root, {"VANTEL_DRIVE_A=" + second.string()});
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_EQ(other.out, "");
    // Drive A:'s numbers only choose the words: where they still hold (no
    // restart since), they tell another floppy; after the Windows build's
    // system has stopped, nothing but its files tells, and the words say
    // only what they show, that the run's journal is not there.
    EXPECT_EQ(other.err, testing_windows_build()
                             ? "vantel:ERROR - the journal of the run that was stopped is missing from drive A:; "
                               "nothing was changed\n"
                             : "vantel:ERROR - the floppy of the run that was stopped is not in drive A:; put it in "
                               "and run again\n");
    EXPECT_TRUE(same_files(without_locks(files_under(second)), {{"NOTES.TXT", "another floppy\n"}}));
    EXPECT_TRUE(same_files(files_under(drive_a), a_stopped));
    EXPECT_TRUE(same_files(files_under(drive_c), c_stopped));

    const run_result own = run({vantel_binary(), "-q"}, root);
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    EXPECT_TRUE(same_files(without_locks(files_under(drive_a)), final_archives(model, a_before)))
        << "every archived line once";
    EXPECT_TRUE(same_files(without_locks(files_under(drive_c)), {{"SYSTEM/DIARY.DRY", model.kept}}));
}

}  // namespace
