// The other actors around the diary: runs started together, the diary
// application writing during a run, a diary that is a link, diaries of other
// accounts, the modes of what a run creates, and a user's file at the name of
// the folder probe. (A diary with a second name, an account that cannot keep
// the diary's owner, links planted on drive A: and a diary that is a pipe are
// rows of the refusal table, refusal_test.cpp.)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const std::string lock_message = "vantel:ERROR - another vantel run is using drive A: or the diary\n";

// A diary of two blocks: one of two months back, archived, and one of this
// month, kept.
std::string archived_and_kept() {
    return crlf(date_line(3, months_back(2)) + "archived\n" + date_line(4, months_back(0)) + "kept\n");
}

// A diary of about `bytes` bytes whose blocks run from `from` months back to
// two months ahead, each entry line marked with `tag`.
std::string diary_of(std::size_t bytes, int from, const std::string& tag) {
    std::string text;
    const int months = from + 3;
    const std::size_t per_month = bytes / static_cast<std::size_t>(months);
    for (int back = from; back >= -2; --back) {
        const std::size_t start = text.size();
        for (int day = 1; text.size() - start < per_month; day = day % 28 + 1) {
            text += date_line(day, months_back(back));
            for (int i = 0; i < 20; ++i) text += tag + " entry " + std::to_string(i) + " of that day\n";
        }
    }
    return crlf(text);
}

// The system calls that rename a file.
const std::vector<long> rename_calls = {SYS_rename, SYS_renameat, SYS_renameat2};

// A diary of three blocks: two months back and last month, archived, and
// this month's, kept.
const std::string three_months = crlf(date_line(3, months_back(2)) + "two months back\n" +
                                      date_line(9, months_back(1)) + "last month\n" + date_line(4, months_back(0)) +
                                      "this month\n");
const run_model three_months_model = model_run_today(three_months);

class OtherHandsTest : public ScratchTest {
protected:
    // Both drives empty but for `a_files` on A:.
    void arrange_drives(const file_map& a_files) {
        for (const auto& dir : {drive_a, drive_c})
            for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        fs::create_directories(drive_c / "SYSTEM");
        for (const auto& [name, bytes] : a_files) write_file(drive_a / name, bytes);
    }

    // The process of the program that a run in the folder `cwd` started
    // (under a wrapper), or 0 while there is none.
    static pid_t program_in(const fs::path& cwd) {
        std::error_code ec;
        const fs::path exe = fs::canonical(vantel_binary(), ec);
        const fs::path where = fs::canonical(cwd, ec);
        if (ec) return 0;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code gone;
            if (fs::read_symlink(e.path() / "cwd", gone) == where && fs::read_symlink(e.path() / "exe", gone) == exe)
                return static_cast<pid_t>(std::stol(name));
        }
        return 0;
    }

    // The file that the call which process `pid` is stopped in names first
    // (a rename's source, an fsync's file), as /proc shows a process that a
    // tracer holds at a call; "" when it is in none of `calls`.
    static std::string stopped_at(pid_t pid, const std::vector<long>& calls) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::ifstream in(proc + "/syscall");
        long call = -1;
        unsigned long long args[2] = {};
        if (!(in >> call >> std::hex >> args[0] >> args[1]) ||
            std::find(calls.begin(), calls.end(), call) == calls.end())
            return "";
        std::error_code ec;
        if (call == SYS_fsync) return fs::read_symlink(proc + "/fd/" + std::to_string(args[0]), ec).string();
        // The path, in the process's memory: rename's first argument,
        // renameat's second.
        const unsigned long long at = call == SYS_rename ? args[0] : args[1];
        char path[4096] = "";
        const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        if (mem < 0) return "";
        const ssize_t n = ::pread(mem, path, sizeof path - 1, static_cast<off_t>(at));
        ::close(mem);
        return n > 0 ? std::string(path, ::strnlen(path, static_cast<std::size_t>(n))) : "";
    }

    // Waits until the program run in `cwd` is stopped in one of `calls` on
    // the file `path`, its record beside the diary committed. False when
    // the run ended first.
    bool wait_until_at(const fs::path& cwd, const std::vector<long>& calls, const fs::path& path) const {
        bool started = false;
        const fs::path record = drive_c / "SYSTEM" / "VANTEL.RUN";
        for (int polls = 0; polls < 60000; ++polls) {
            const pid_t pid = program_in(cwd);
            if (pid != 0) {
                started = true;
                // The record first: committed, the call seen after it is one
                // that comes after the commit.
                if (read_file(record).find("\r\ncommitted\r\n") != std::string::npos &&
                    stopped_at(pid, calls) == path.string())
                    return true;
            } else if (started) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Runs vantel -q, in a folder of its own so that runs can overlap.
    run_result quiet_run(const std::string& name, const std::vector<std::string>& env = {},
                         const std::vector<std::string>& wrap = {}) {
        const fs::path cwd = root / ("run-" + name);
        fs::create_directories(cwd);
        std::vector<std::string> argv = wrap;
        argv.push_back(vantel_binary());
        argv.push_back("-q");
        std::vector<std::string> all_env = env;
        all_env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        run_result r = run(argv, cwd, all_env);
        fs::remove_all(cwd);
        return r;
    }
};

// Several runs at once: each does a whole run or stops at the lock having
// touched nothing, and every line stands once in the diary or its archive.
TEST_F(OtherHandsTest, RunsStartedTogetherExcludeEachOther) {
    const std::string bytes = diary_of(4 << 20, 30, "shared");
    const run_model model = model_run_today(bytes);
    ASSERT_GT(model.appended.size(), 20u);
    const file_map a_before = {
        {model.appended.begin()->first, crlf(date_line(1, months_back(31)) + "from before\n") + "\x1a"}};
    const file_map want_a = final_archives(model, a_before);
    const int trials = 10;
    const int runs = 8;
    int whole = 0;
    int locked = 0;
    int lost = 0;  // trials after which a line was missing or doubled
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        for (const auto& [name, content] : a_before) write_file(drive_a / name, content);
        write_file(diary, bytes);
        std::vector<run_result> results(runs);
        std::vector<std::thread> threads;
        for (int i = 0; i < runs; ++i)
            threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = quiet_run(std::to_string(i)); });
        for (auto& t : threads) t.join();
        for (const auto& r : results) {
            if (r.err == lock_message) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "") << "stopped at the lock before anything else";
                ++locked;
            } else {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.err, "") << r.out;
                EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
                ++whole;
            }
        }
        const auto a_exact = same_files(files_under(drive_a), want_a);
        const auto c_exact = same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}});
        EXPECT_TRUE(a_exact) << "every line exactly once in the diary or its archive";
        EXPECT_TRUE(c_exact) << "every line exactly once in the diary or its archive";
        if (!a_exact || !c_exact) ++lost;
        const run_result after = quiet_run("after");
        EXPECT_EQ(after.status, 0) << after.out << after.err;
        EXPECT_EQ(after.out, "Updating DIARY.DRY\n");
        EXPECT_EQ(after.err, "");
        EXPECT_TRUE(same_files(files_under(drive_a), want_a));
    }
    EXPECT_GT(locked, 0) << "the runs overlapped";
    std::ostringstream line;
    line << "runs started together: " << trials << " trials of " << runs << " runs on a 4 MiB diary, " << whole
         << " whole runs, " << locked << " stopped at the lock, trials that lost a line: " << lost << "\n";
    std::cout << line.str();
    if (const char* path = std::getenv("VANTEL_FAULT_SUMMARY")) std::ofstream(path, std::ios::app) << line.str();
}

// Two runs that share only drive A:, and two that share only the diary.
TEST_F(OtherHandsTest, RunsThatShareOneDriveExcludeEachOther) {
    const fs::path other_c = root / "hd2";
    const fs::path other_a = root / "floppy2";
    const std::string first = diary_of(1 << 20, 12, "first");
    const std::string second = diary_of(1 << 20, 12, "second");
    const run_model m1 = model_run_today(first);
    const run_model m2 = model_run_today(second);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Only drive A: shared.
        for (const auto& d : {drive_a, other_a, drive_c, other_c}) fs::remove_all(d);
        fs::create_directories(drive_a);
        write_file(diary, first);
        write_file(other_c / "SYSTEM" / "DIARY.DRY", second);
        run_result r1;
        run_result r2;
        std::thread t1([&] { r1 = quiet_run("1"); });
        std::thread t2([&] { r2 = quiet_run("2", {"VANTEL_DRIVE_C=" + other_c.string()}); });
        t1.join();
        t2.join();
        const bool did1 = r1.err != lock_message;
        const bool did2 = r2.err != lock_message;
        EXPECT_TRUE(did1 || did2);
        EXPECT_TRUE(read_file(diary) == (did1 ? m1.kept : first));
        EXPECT_TRUE(read_file(other_c / "SYSTEM" / "DIARY.DRY") == (did2 ? m2.kept : second));
        file_map one_then_two = did1 ? final_archives(m1, {}) : file_map{};
        if (did2) one_then_two = final_archives(m2, one_then_two);
        file_map two_then_one = did2 ? final_archives(m2, {}) : file_map{};
        if (did1) two_then_one = final_archives(m1, two_then_one);
        const file_map got = files_under(drive_a);
        EXPECT_TRUE(got == one_then_two || got == two_then_one) << "each diary's lines archived once";

        // Only the diary shared.
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        fs::create_directories(other_a);
        write_file(diary, first);
        std::thread t3([&] { r1 = quiet_run("1"); });
        std::thread t4([&] { r2 = quiet_run("2", {"VANTEL_DRIVE_A=" + other_a.string()}); });
        t3.join();
        t4.join();
        EXPECT_TRUE(read_file(diary) == m1.kept);
        const file_map a1 = files_under(drive_a);
        const file_map a2 = files_under(other_a);
        EXPECT_TRUE((a1 == final_archives(m1, {}) && a2.empty()) || (a2 == final_archives(m1, {}) && a1.empty()))
            << "the diary's months archived once, on one drive A:";
    }
}

// The diary application writes an entry at a moment of the run, with every
// fsync held 0.1 s so that the moments fall in each of its steps, from
// before it reads the diary to after its end: by opening the diary by name
// then, or through a handle it opens then and writes to once more a tenth
// of the run later. (A diary open before the run is left alone: the open
// diary test.) The entries end in the diary exactly once: the run was
// undone (the diary opened before its commit, or "changed during the
// run"), or it carried them to the new diary, or they went to the new diary
// itself; and every archived line is once in the diary or its archive. An
// entry may be lost, the one the rename cannot save: written through the
// handle as the run deleted the old diary or after, into a file that has no
// name any more (the handle's file has no link when the writer looks).
TEST_F(OtherHandsTest, DiaryWrittenDuringTheRunIsNeverReplaced) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    if (testing_windows_build()) GTEST_SKIP() << skip_reason::wine_makes_the_fsyncs;
    const std::vector<std::string> held_fsyncs =
        strace_command().log_discarded().inject("fsync", "delay_enter=100000").argv();
    const file_map a_before = {{"OTHER.TXT", "unrelated"}};
    const auto arrange = [&] {
        arrange_drives(a_before);
        write_file(diary, three_months);
    };
    arrange();
    const run_result timing = quiet_run("held", {}, held_fsyncs);
    ASSERT_EQ(timing.status, 0) << timing.out << timing.err;
    const file_map archived = final_archives(three_months_model, a_before);
    const std::string entry = "written while vantel ran\r\n";
    const std::string later = "and written to again\r\n";
    const int moments = 10;
    int undone = 0;
    int carried = 0;    // or written to the new diary by name
    int nameless = 0;   // written through the handle after the old diary was deleted
    for (const bool by_name : {false, true}) {
        for (int moment = 0; moment <= moments; ++moment) {
            // From the start of the run to a little past its end.
            const auto at = std::chrono::duration<double>(timing.seconds * 1.1 * moment / moments);
            SCOPED_TRACE(std::string(by_name ? "by name" : "through a handle") + " at " +
                         std::to_string(at.count()) + " s");
            arrange();
            run_result r;
            const auto start = std::chrono::steady_clock::now();
            std::thread t([&] { r = quiet_run("held", {}, held_fsyncs); });
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(at));
            // Opened at the moment (a diary open before the run is left
            // alone): by name, closed at once; or a handle kept open, and
            // written once more a tenth of the run later.
            const int fd = ::open(diary.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            std::string written;
            const auto write_entry = [&](const std::string& what) {
                EXPECT_EQ(::write(fd, what.data(), what.size()), static_cast<ssize_t>(what.size()));
                written += what;
            };
            write_entry(entry);
            if (!by_name) {
                std::this_thread::sleep_for(std::chrono::duration<double>(timing.seconds * 0.1));
                write_entry(later);
            }
            struct ::stat st{};
            EXPECT_EQ(::fstat(fd, &st), 0);
            ::close(fd);
            t.join();
            const bool no_name = st.st_nlink == 0;
            if (r.status == 75) {
                // Opened before the commit: the run undone, the diary as the
                // other program left it.
                EXPECT_TRUE(r.err.rfind("vantel: c:\\system\\diary.dry was opened by another program during the run",
                                        0) == 0 ||
                            r.err.rfind("vantel: c:\\system\\diary.dry is open in another program", 0) == 0)
                    << r.err;
                EXPECT_TRUE(same_files(files_under(drive_a), a_before)) << "drive A: as the run found it";
                EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", three_months + written}}))
                    << "the diary with the new entry, nothing beside it";
                ++undone;
            } else if (r.status == 1) {
                const std::string changed =
                    "vantel:ERROR - c:\\system\\diary.dry changed during the run; nothing was archived\n";
                EXPECT_EQ(r.err, changed) << "the diary's change, no file's failure: no host line";
                EXPECT_TRUE(same_files(files_under(drive_a), a_before)) << "drive A: as the run found it";
                EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", three_months + written}}))
                    << "the diary with the new entry, nothing beside it";
                ++undone;
            } else {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(same_files(files_under(drive_a), archived)) << "every archived line once";
                const file_map with_entry = {{"SYSTEM/DIARY.DRY", three_months_model.kept + written}};
                const file_map without = {{"SYSTEM/DIARY.DRY", three_months_model.kept}};
                const file_map with_first = {{"SYSTEM/DIARY.DRY", three_months_model.kept + entry}};
                if (no_name) {
                    EXPECT_TRUE(files_under(drive_c) == without || files_under(drive_c) == with_first ||
                                files_under(drive_c) == with_entry)
                        << "written to a file without a name: lost, or once";
                } else {
                    EXPECT_TRUE(same_files(files_under(drive_c), with_entry)) << "the entry once in the new diary";
                }
                ++(no_name ? nameless : carried);
            }
        }
    }
    std::ostringstream line;
    line << "entries written during a run (every fsync held 0.1 s), " << 2 * (moments + 1)
         << " moments: the run undone " << undone << ", the entry carried or in the new diary " << carried
         << ", written through a handle after the old diary was deleted " << nameless << "\n";
    std::cout << line.str();
    if (const char* path = std::getenv("VANTEL_FAULT_SUMMARY")) std::ofstream(path, std::ios::app) << line.str();
}

// Held at the rename that replaces the diary, after its last look at it,
// while the diary application writes to the file read: an entry appended
// through a handle it opened once the run committed, or by opening the
// diary by name, is carried to the new diary; a byte changed in the middle through
// the handle is no append, and the old text is kept as VANTEL.OLD, byte for
// byte, beside the new diary, every archived line once, and the next run
// stops at it.
TEST_F(OtherHandsTest, WhatIsWrittenToTheOldDiaryAtTheRenameIsCarriedOrKept) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    if (testing_windows_build()) GTEST_SKIP() << skip_reason::wine_makes_the_renames;
    const std::string entry = "written at the rename\r\n";
    const fs::path old = drive_c / "SYSTEM" / "VANTEL.OLD";
    const std::string kept_old =
        "vantel:ERROR - c:\\system\\diary.dry was changed during the run; its old text is kept as "
        "c:\\system\\VANTEL.OLD\n";
    const struct {
        const char* name;
        int trials;
        bool append;  // else a change in place
        void (*write)(const fs::path& diary, int held, const std::string& entry);
    } cases[] = {
        {"appended through a handle", 5, true,
         [](const fs::path&, int held, const std::string& e) {
             EXPECT_EQ(::write(held, e.data(), e.size()), static_cast<ssize_t>(e.size()));
         }},
        {"appended by name", 2, true,
         [](const fs::path& d, int, const std::string& e) {
             const int fd = ::open(d.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             EXPECT_EQ(::write(fd, e.data(), e.size()), static_cast<ssize_t>(e.size()));
             ::close(fd);
         }},
        {"a byte changed through a handle", 2, false,
         [](const fs::path&, int held, const std::string&) {
             // (The handle's file: the name may be the new diary's by now.)
             struct stat st {};
             EXPECT_EQ(::fstat(held, &st), 0);
             EXPECT_EQ(::pwrite(held, "#", 1, st.st_size / 2), 1);
         }},
    };
    const file_map archived = final_archives(three_months_model, {});
    for (const auto& c : cases) {
        for (int trial = 0; trial < c.trials; ++trial) {
            SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
            arrange_drives({});
            write_file(diary, three_months);
            // The handle opened once the run has committed: a diary open
            // before that is left alone (and the run ends with 75).
            int held = -1;
            run_result r;
            std::thread t([&] {
                r = quiet_run("rename", {},
                              strace_command()
                                  .log_discarded()
                                  .on_path(replacement())
                                  .trace("rename,renameat,renameat2")
                                  .inject("rename,renameat,renameat2", "delay_enter=1000000")
                                  .argv());
            });
            const bool in_rename = wait_until_at(root / "run-rename", rename_calls, replacement());
            if (in_rename) {
                held = ::open(diary.c_str(), O_WRONLY | (c.append ? O_APPEND : 0) | O_CLOEXEC);
                EXPECT_GE(held, 0);
                c.write(diary, held, entry);
                ::close(held);
            }
            t.join();
            ASSERT_TRUE(in_rename) << "the run was never seen at its rename: " << r.out << r.err;
            EXPECT_TRUE(same_files(files_under(drive_a), archived)) << "every archived line once";
            if (c.append) {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", three_months_model.kept + entry}}))
                    << "the entry carried to the new diary, once";
                continue;
            }
            std::string changed = three_months;
            changed[changed.size() / 2] = '#';
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, kept_old);
            EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
            EXPECT_TRUE(same_files(files_under(drive_c),
                                   {{"SYSTEM/DIARY.DRY", three_months_model.kept}, {"SYSTEM/VANTEL.OLD", changed}}))
                << "the new diary in place, the old text kept byte for byte";
            const file_map before = both_drives();
            const run_result next = quiet_run("next");
            EXPECT_EQ(next.status, 1);
            EXPECT_EQ(next.out, "");
            EXPECT_EQ(next.err,
                      "vantel:ERROR - c:\\system\\VANTEL.OLD is left from an earlier run, or is not vantel's: "
                      "compare it with c:\\system\\diary.dry, copy what is missing, then delete it; nothing was "
                      "changed\n");
            EXPECT_EQ(both_drives(), before);
        }
    }
}

// A run killed while it takes its commit back (the diary written to between
// the commit and the last look: its record still committed, or already
// not), and one killed at each fsync from its rename to its end while it
// carries an entry written at the rename: the next run ends the job by
// itself, with the entry once in the diary and every archived line once.
TEST_F(OtherHandsTest, KilledWhileTakingTheCommitBackOrCarrying) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    if (testing_windows_build()) GTEST_SKIP() << skip_reason::wine_makes_the_renames;
    const fs::path system = drive_c / "SYSTEM";
    const std::string entry = "written while vantel ran\r\n";
    const file_map archived = final_archives(three_months_model, {});
    const auto on = [&](const std::vector<fs::path>& paths, const std::vector<std::string>& injects,
                        const std::string& log = "/dev/null") {
        strace_command wrap = strace_command().log(log);
        for (const fs::path& p : paths) wrap.on_path(p);
        wrap.trace("fsync,rename,renameat,renameat2,unlink,unlinkat");
        for (const std::string& i : injects) wrap.inject(i);
        return wrap.argv();
    };
    // One trial: the diary application writes through its handle when the
    // run is in `calls` (once its record is committed), the run stopped by
    // `wrap`; then the next run.
    int trials = 0;
    int carry_lines = 0;  // stops with a carry named in the record
    // What the stop left beside the diary: "committed", "not committed" or
    // "no record", and whether VANTEL.OLD stands.
    std::string left;
    const auto trial = [&](const std::vector<std::string>& wrap, const std::vector<long>& calls, const fs::path& at,
                           bool killed) {
        arrange_drives({});
        write_file(diary, three_months);
        run_result r;
        std::thread t([&] { r = quiet_run("stopped", {}, wrap); });
        const bool there = wait_until_at(root / "run-stopped", calls, at);
        if (there) {
            // The handle opened once the run has committed (the old file
            // the diary's name still gives then).
            const int held = ::open(diary.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            EXPECT_GE(held, 0);
            EXPECT_EQ(::write(held, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
            ::close(held);
        }
        t.join();
        ASSERT_TRUE(there) << "the run was never seen where it is held: " << r.out << r.err;
        EXPECT_EQ(r.status >= 128, killed) << r.status << ": " << r.out << r.err;
        const std::string record = read_file(system / "VANTEL.RUN");
        left = !fs::exists(system / "VANTEL.RUN")                              ? "no record"
               : record.find("\r\ncommitted\r\n") != std::string::npos ? "committed"
                                                                           : "not committed";
        if (fs::exists(system / "VANTEL.OLD")) left += ", VANTEL.OLD";
        if (record.find("\r\ncarry ") != std::string::npos) ++carry_lines;
        const run_result next = quiet_run("next");
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(next.err, "") << next.out;
        EXPECT_EQ(next.out.find("ERROR"), std::string::npos) << next.out;
        EXPECT_TRUE(same_files(files_under(drive_a), archived)) << "every archived line once";
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", three_months_model.kept + entry}}))
            << "the entry once in the diary, nothing beside it";
        ++trials;
    };
    // The calls in a log of lines "<pid> <call>(<arguments>) = <result>",
    // of the run's own thread alone (the one that renames): strace counts
    // the calls of each thread apart, and other threads make the flushes of
    // many files at once.
    const auto main_thread_calls = [](const fs::path& log) {
        std::vector<std::pair<std::string, std::string>> lines;
        std::string main_pid;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const std::size_t call = line.find_first_not_of("0123456789 ");
            if (call == std::string::npos) continue;
            lines.emplace_back(line.substr(0, line.find(' ')), line.substr(call));
            if (main_pid.empty() && lines.back().second.rfind("rename", 0) == 0) main_pid = lines.back().first;
        }
        std::vector<std::string> calls;
        for (const auto& [pid, call] : lines)
            if (pid == main_pid) calls.push_back(call);
        return calls;
    };
    const auto calls_of = [&](const std::vector<fs::path>& paths, const std::vector<std::string>& injects) {
        arrange_drives({});
        write_file(diary, three_months);
        const fs::path log = root / "calls.log";
        EXPECT_EQ(quiet_run("log", {}, on(paths, injects, log.string())).status, 0);
        std::vector<std::string> calls = main_thread_calls(log);
        fs::remove(log);
        return calls;
    };

    // Taking the commit back: held at the fsync of the folder that puts the
    // commit on the disk, and killed at the rename that takes it back (the
    // record's third), or at the deletion of VANTEL.OLD after it.
    const std::vector<fs::path> record_side = {system, system / "VANTEL.RCD", system / "VANTEL.OLD"};
    {
        int renames = 0;
        int fsyncs = 0;
        int commit_sync = 0;
        for (const std::string& call : calls_of(record_side, {})) {
            if (call.rfind("rename", 0) == 0) ++renames;
            if (call.rfind("fsync", 0) == 0 && ++fsyncs && renames == 2 && commit_sync == 0) commit_sync = fsyncs;
        }
        ASSERT_GT(commit_sync, 0);
        const std::string hold = "fsync:delay_enter=1000000:when=" + std::to_string(commit_sync);
        const struct {
            std::string kill;
            const char* left;
        } kills[] = {
            {"rename,renameat,renameat2:signal=KILL:when=3", "committed, VANTEL.OLD"},
            {"unlink,unlinkat:signal=KILL:when=1", "not committed, VANTEL.OLD"},
        };
        for (const auto& k : kills) {
            SCOPED_TRACE("taking the commit back, killed at " + k.kill);
            trial(on(record_side, {hold, k.kill}), {SYS_fsync}, system, true);
            EXPECT_EQ(left, k.left) << "stopped where it was meant to";
        }
    }

    // Carrying: held at the rename of VANTEL.NEW over the diary, and killed
    // at each fsync after it.
    const std::vector<fs::path> carry_side = {system, replacement(), system / "VANTEL.RCD", diary,
                                              system / "VANTEL.OLD"};
    int rename_at = 0;
    int before = 0;
    {
        int renames = 0;
        int fsyncs = 0;
        for (const std::string& call : calls_of(carry_side, {})) {
            if (call.rfind("rename", 0) == 0 && ++renames && call.find("VANTEL.NEW") != std::string::npos &&
                rename_at == 0) {
                rename_at = renames;
                before = fsyncs;
            }
            if (call.rfind("fsync", 0) == 0) ++fsyncs;
        }
    }
    ASSERT_GT(rename_at, 0);
    const std::string hold = "rename,renameat,renameat2:delay_enter=1000000:when=" + std::to_string(rename_at);
    // How many fsyncs a run that carries makes, from one that is not killed.
    const fs::path log = root / "carry.log";
    {
        SCOPED_TRACE("carrying, not killed");
        trial(on(carry_side, {hold}, log.string()), rename_calls, replacement(), false);
    }
    int fsyncs = 0;
    for (const std::string& call : main_thread_calls(log))
        if (call.rfind("fsync(", 0) == 0) ++fsyncs;
    fs::remove(log);
    ASSERT_GE(fsyncs, before + 3) << "the carry's own fsyncs: its record, its folder and the bytes carried";
    std::string stops;
    for (int k = before + 1; k <= fsyncs; ++k) {
        SCOPED_TRACE("carrying, killed at fsync " + std::to_string(k) + " of " + std::to_string(fsyncs));
        trial(on(carry_side, {hold, "fsync:signal=KILL:when=" + std::to_string(k)}), rename_calls, replacement(),
              true);
        stops += " " + std::to_string(k) + " (" + left + ")";
    }
    EXPECT_GT(carry_lines, 0) << "some stop came while a carry was named in the record";
    std::cout << "killed while taking the commit back or carrying: " << trials << " trials; carrying, killed at fsync"
              << stops << "\n";
}

TEST_F(OtherHandsTest, LinkedDiaryStaysLinked) {
    const fs::path real = root / "diaries" / "diary.dry";
    const std::string bytes = archived_and_kept();
    write_file(real, bytes);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(diary);
    fs::create_symlink(real, diary);
    const run_result r = quiet_run("link");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_symlink(diary)) << "the link kept";
    EXPECT_EQ(fs::read_symlink(diary), real);
    EXPECT_EQ(read_file(real), crlf(date_line(4, months_back(0)) + "kept\n")) << "its file replaced, nothing doubled";
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(files_under(root / "diaries").size(), 1u) << "nothing left beside the file";
    EXPECT_EQ(files_under(drive_a).size(), 1u);
}

TEST_F(OtherHandsTest, OwnersStayWhenRootRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string bytes = archived_and_kept();
    write_file(diary, bytes);
    ASSERT_EQ(::chown(diary.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(diary.c_str(), 0600), 0);
    ASSERT_EQ(::chown(drive_a.c_str(), 1000, 1000), 0);
    const run_result r = quiet_run("root");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct ::stat st;
    ASSERT_EQ(::stat(diary.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const file_map archives = files_under(drive_a);
    ASSERT_EQ(archives.size(), 1u);
    ASSERT_EQ(::stat((drive_a / archives.begin()->first).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u) << "the archive belongs to drive A:'s owner";
    EXPECT_EQ(st.st_gid, 1000u);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "no more open than the diary";
}

// An account that runs on a diary of its own makes files of its own. (One
// that could not give the new diary the diary's owner is refused: see the
// refusal table.)
TEST_F(OtherHandsTest, AnAccountOtherThanRootKeepsItsOwnDiarysOwner) {
    if (::geteuid() != 0 || !have_tool("setpriv")) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    const std::string bytes = archived_and_kept();
    write_file(diary, bytes);
    ASSERT_EQ(::chown(diary.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(diary.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(drive_a.c_str(), 0777), 0);
    for (const auto& dir : {root, drive_c}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown((drive_c / "SYSTEM").c_str(), 1000, 1000), 0);
    const run_result own = quiet_run("own", {}, {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    struct ::stat st;
    ASSERT_EQ(::stat(diary.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(
        same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(date_line(4, months_back(0)) + "kept\n")}}));
}

TEST_F(OtherHandsTest, NoFileIsMoreOpenThanTheDiaryWhileItIsWritten) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    std::string text;
    for (int back = 3; back >= 0; --back) {
        text += date_line(2, months_back(back));
        for (int i = 0; i < 4000; ++i) text += "entry " + std::to_string(i) + "\n";
    }
    write_file(diary, crlf(text));
    ::chmod(diary.c_str(), 0600);
    std::atomic<bool> done{false};
    std::map<std::string, unsigned> widest;
    std::thread watch([&] {
        while (!done) {
            for (const auto& dir : {drive_a, drive_c / "SYSTEM"}) {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(dir, ec)) {
                    struct ::stat st;
                    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                        widest[e.path().filename().string()] |= st.st_mode & 0777;
                }
            }
        }
    });
    // Every write slowed, so that each file is seen while it is written.
    const run_result r =
        quiet_run("modes", {}, strace_command().log_discarded().inject("write", "delay_enter=3000").argv());
    done = true;
    watch.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GE(widest.size(), 4u) << "archives, the journal and the new diary were seen";
    for (const auto& [name, mode] : widest) EXPECT_EQ(mode & 0077, 0u) << name << " was open to others";
    EXPECT_TRUE(widest.count("VANTEL.JNL") && widest.count("VANTEL.NEW"));
}

// A file of the user's under the name of the probe of the diary's folder
// (which makes a file without a name) stays.
TEST_F(OtherHandsTest, UsersFileAtTheProbesNameStays) {
    const std::string bytes = crlf(date_line(4, months_back(0)) + "kept\n");
    write_file(diary, bytes);
    write_file(drive_c / "SYSTEM" / "VANTEL.$$$", "the user's own");
    const run_result r = quiet_run("probe");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(drive_c / "SYSTEM" / "VANTEL.$$$"), "the user's own");
    EXPECT_EQ(files_under(drive_c).size(), 2u);
}

}  // namespace
