// Faults injected into real runs of the built program (whose earlier archive
// ends with a DOS end mark): every write failing
// with ENOSPC in turn, every read of the diary with EIO, every fsync with
// EIO, the process killed at every file-system call, and drives that are
// really full. After each, the promise is checked on the files left behind,
// and a second run must finish the job with every line archived exactly once.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

// The calls that touch files, at each of which the process is killed once.
const char* const file_calls[] = {"openat", "write", "close", "fsync", "unlink", "unlinkat", "rename", "link", "linkat",
                                  "ftruncate"};

struct tally {
    int faults = 0;       // runs with a fault injected
    int points = 0;       // distinct points of the run that they hit
    int lines_lost = 0;   // lines found nowhere afterwards
    int hand_steps = 0;   // next runs that stopped for a step by hand
    int committed = 0;    // faults after the commit, each also tried with
                          // entries appended and with the diary edited
};

// Appends the figures of one group to the summary that the test command prints.
void report(const std::string& group, const tally& t, std::size_t lines) {
    const char* path = std::getenv("VANTEL_FAULT_SUMMARY");
    std::ostringstream line;
    line << group << ": " << t.faults << " faults at " << t.points << " points (" << t.committed
         << " after the commit), diary of " << lines << " lines, runs that lost a line: " << t.lines_lost
         << ", that needed a step by hand: " << t.hand_steps << "\n";
    std::cout << line.str();
    if (path != nullptr) std::ofstream(path, std::ios::app) << line.str();
}

class FaultTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
        // Several purged months, one with an archive left by an earlier run,
        // kept blocks, and enough text to take several reads. The dates are
        // relative to today, so that the run's own clock decides.
        for (int back : {13, 12, 3, 2, 1, 0, -1}) {
            for (int day : {4, 19}) {
                diary_text += date_line(day, months_back(back));
                for (int i = 0; i < 900; ++i)
                    diary_text += "entry " + std::to_string(day) + "-" + std::to_string(i) + " of the day\n";
            }
        }
        diary_text += std::string(150, 'L') + "\nlast line without newline";
        diary_bytes = crlf(diary_text);
        const month_stamp earlier = months_back(2);
        // The earlier archive ends with a DOS end mark, which must stay at
        // its end and come back byte for byte from every undo.
        a_before = {{archive_name(earlier.month, earlier.year),
                     crlf(date_line(1, earlier) + "an archived entry\n") + "\x1a"},
                    {"OTHER.TXT", "unrelated"}};
        model = model_run_today(diary_bytes);
        ASSERT_FALSE(model.corrupt);
        ASSERT_GE(model.appended.size(), 4u);
        archives_after = final_archives(model, a_before);
    }

    void arrange() {
        for (const auto& dir : {drive_a, drive_c}) {
            for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        }
        fs::create_directories(drive_c / "SYSTEM");
        for (const auto& [name, bytes] : a_before) write_file(drive_a / name, bytes);
        write_file(diary, diary_bytes);
    }

    // Runs vantel under strace with the pause skipped and `faults` injected.
    run_result traced(const strace_command& faults, const std::string& log = "/dev/null") {
        std::vector<std::string> argv =
            strace_command().log(log).inject("clock_nanosleep", "retval=0").with(faults).argv();
        argv.push_back(vantel_binary());
        return run(argv, root);
    }

    // A run with no fault: quiet, which skips the pause, and not traced,
    // which under wine makes it several times quicker.
    run_result untraced() { return run({vantel_binary(), "-q"}, root); }

    // How often each call is made in a run without faults, from strace's log.
    std::map<std::string, int> count_calls(const strace_command& filter) {
        arrange();
        const std::string log = (root / "calls.log").string();
        const run_result r = traced(filter, log);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, int> counts;
        std::ifstream in(log);
        std::string line;
        // Lines read "<pid> <call>(<arguments>) = <result>".
        while (std::getline(in, line)) {
            const std::size_t name = line.find_first_not_of("0123456789 ");
            const std::size_t paren = line.find('(', name);
            if (name == std::string::npos || paren == std::string::npos || name == 0) continue;
            const std::string call = line.substr(name, paren - name);
            if (call.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) ++counts[call];
        }
        fs::remove(log);
        return counts;
    }

    std::string state_dump() {
        std::string out;
        for (const auto& [name, bytes] : files_under(root))
            if (name != ".stdout") out += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
        return out;
    }

    // The promise, checked after a run that met `fault`.
    // `redo`, when given, brings about the same stopped run again.
    void check_after_fault(const std::string& fault, const run_result& r, tally& t,
                           const std::function<void()>& redo = {}) {
        SCOPED_TRACE(fault + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err + "\nfiles:\n" + state_dump());
        const bool killed = r.status >= 128;
        const bool error = r.err.find("ERROR") != std::string::npos;
        if (!killed) {
            EXPECT_EQ(r.status, error ? 1 : 0) << "the status tells an error";
            if (error) {
                const std::size_t first = std::min(r.err.find_first_not_of('\n'), r.err.size());
                const std::string first_line = r.err.substr(first, r.err.find('\n', first) - first);
                EXPECT_NE(first_line.find("ERROR"), std::string::npos) << "standard error begins with the error";
            }
        }
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << "errors go to standard error";
        const bool diary_old = fs::exists(diary) && read_file(diary) == diary_bytes;
        const bool diary_new = fs::exists(diary) && read_file(diary) == model.kept;
        const file_map a_after = files_under(drive_a);
        const bool archives_done = [&] {
            for (const auto& [name, bytes] : archives_after) {
                auto it = a_after.find(name);
                if (it == a_after.end() || it->second != bytes) return false;
            }
            return true;
        }();
        const fs::path replacement = drive_c / "SYSTEM" / "VANTEL.NEW";
        const bool new_whole = fs::exists(replacement) && read_file(replacement) == model.kept;
        const bool committed =
            read_file(drive_c / "SYSTEM" / "VANTEL.RUN").find("\r\ncommitted\r\n") != std::string::npos;

        // Every line is in the diary, in the new diary beside it or in its
        // archive.
        if (!diary_old && !(archives_done && (diary_new || new_whole))) t.lines_lost += 1;
        EXPECT_TRUE(diary_old || (archives_done && (diary_new || new_whole))) << "a line is lost";
        // The diary is either as it was or exactly the kept lines.
        EXPECT_TRUE(diary_old || diary_new) << "the diary is neither the old one nor the new one";
        // A reported error leaves drive A: as it was, unless the run was
        // committed: its archives complete, its record on the diary's side
        // or the new diary in place.
        if (!killed && error && !(archives_done && (committed || diary_new))) {
            EXPECT_TRUE(same_files(a_after, a_before)) << "an error that left drive A: changed";
            EXPECT_TRUE(diary_old);
        }

        // The next run, with the fault gone, finishes the job by itself.
        run_result next = untraced();
        if (next.err.find("is left from an earlier run") != std::string::npos) ++t.hand_steps;
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(next.err, "") << next.out;
        // Under wine the failed call may be wine's own, in the deletion of
        // a run's empty lock file, which then stays (a later run locks
        // through it): no line of anyone's.
        const auto without_lock_files = [](file_map files) {
            if (testing_windows_build())
                for (auto it = files.begin(); it != files.end();)
                    it = fs::path(it->first).filename() == "VANTEL.LCK" && it->second.empty() ? files.erase(it) : ++it;
            return files;
        };
        const auto a_exact = same_files(without_lock_files(files_under(drive_a)), archives_after);
        const auto c_exact =
            same_files(without_lock_files(files_under(drive_c)), {{"SYSTEM/DIARY.DRY", model.kept}});
        EXPECT_TRUE(a_exact) << "every line exactly once";
        EXPECT_TRUE(c_exact) << "every line exactly once";
        if (!a_exact || !c_exact) ++t.lines_lost;
        if (!committed || !redo) return;
        ++t.committed;

        // The same stopped run, with entries that the diary application
        // appended before the next run: they are kept.
        redo();
        const std::string appended = crlf(date_line(20, months_back(0)) + "written after the stop\n");
        append_file(diary, appended);
        next = untraced();
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(next.out.rfind("vantel: finished the run that was stopped\n", 0), 0u) << next.out;
        const auto a_once = same_files(files_under(drive_a), archives_after);
        const auto c_kept = same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept + appended}});
        EXPECT_TRUE(a_once) << "appended: every archived line once";
        EXPECT_TRUE(c_kept) << "appended: the new entry kept";
        if (!a_once || !c_kept) ++t.lines_lost;

        // An editor that saves by writing a new file and renaming it over
        // the diary, unchanged and with an entry added: the run's own rename
        // is told by identity, so no month is archived twice.
        for (const bool with_entry : {false, true}) {
            redo();
            const std::string saved = read_file(diary) + (with_entry ? appended : "");
            const bool was_new = read_file(diary) == model.kept;
            write_file(diary.parent_path() / "DIARY.$ED", saved);
            fs::rename(diary.parent_path() / "DIARY.$ED", diary);
            next = untraced();
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            const std::string want = was_new ? saved : model.kept + (with_entry ? appended : "");
            const bool once = files_under(drive_a) == archives_after && read_file(diary) == want &&
                              files_under(drive_c).size() == 1;
            EXPECT_TRUE(once) << (with_entry ? "re-saved with an entry" : "re-saved") << ": every line once";
            if (!once) ++t.lines_lost;
        }

        // And with the diary edited in the middle. Edited before the run's
        // rename, the diary is not the one the run read: nothing changes.
        // Edited after it, the edit is the user's, on the new diary: only the
        // leftovers go.
        redo();
        const bool replaced = read_file(diary) == model.kept;
        std::string edited = read_file(diary);
        const std::size_t middle = edited.find("entry", edited.size() / 2);
        ASSERT_NE(middle, std::string::npos);
        edited[middle] = 'E';
        write_file(diary, edited);
        const file_map before_next = files_under(root);
        next = untraced();
        if (replaced) {
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_TRUE(files_under(drive_a) == archives_after) << "edited after: every archived line once";
            EXPECT_TRUE(read_file(diary) == edited) << "edited after: the edit kept";
        } else {
            EXPECT_EQ(next.status, 1);
            EXPECT_EQ(next.err.rfind("vantel:ERROR - can't finish the run that was stopped", 0), 0u) << next.err;
            EXPECT_TRUE(same_files(files_under(root), before_next)) << "edited: nothing changed";
        }
    }

    static void append_file(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << bytes;
    }

    // Injects `make(k)` for every k from 1 to `count`.
    void sweep(const std::string& group, int count, const std::function<strace_command(int)>& make,
               tally& t) {
        for (int k = 1; k <= count; ++k) {
            arrange();
            const auto faults = make(k);
            const run_result r = traced(faults);
            std::string name = group + " #" + std::to_string(k);
            check_after_fault(name, r, t, [&] {
                arrange();
                traced(faults);
            });
            ++t.faults;
        }
        t.points += count;
    }

    std::string diary_text;
    std::string diary_bytes;
    file_map a_before;
    run_model model;
    file_map archives_after;
};

// Under wine the traced process makes wine's own calls too (its writes to
// wineserver among them), more of them and not the same from run to run; and
// wineserver, which strace does not trace, makes the renames. Of the sweeps,
// the ones over the reads of the diary and over the flushes (which wine makes
// in the program's own threads) are the program's own there.
constexpr const char* wine_calls = "under wine, the calls counted are wine's as much as vantel's";

TEST_F(FaultTest, EveryWriteFailingInTurn) {
    if (testing_windows_build()) GTEST_SKIP() << wine_calls;
    tally t;
    const int writes = count_calls(strace_command::options().trace("write"))["write"];
    ASSERT_GT(writes, 10);
    sweep("write ENOSPC", writes, [](int k) {
        return strace_command::options().inject("write", "error=ENOSPC", k);
    }, t);
    report("writes failing with ENOSPC", t, model.lines.size());
}

TEST_F(FaultTest, EveryFsyncFailingInTurn) {
    tally t;
    const int syncs = count_calls(strace_command::options().trace("fsync"))["fsync"];
    ASSERT_GT(syncs, 3);
    sweep("fsync EIO", syncs, [](int k) {
        return strace_command::options().inject("fsync", "error=EIO", k);
    }, t);
    report("fsyncs failing with EIO", t, model.lines.size());
}

TEST_F(FaultTest, EveryReadOfTheDiaryFailingInTurn) {
    tally t;
    const std::string path = diary.string();
    // The diary is read in turn (read) and at offsets (pread64): each call
    // of each kind fails once.
    auto calls = count_calls(strace_command::options().trace("read,pread64").on_path(path));
    ASSERT_GE(calls["read"] + calls["pread64"], 3) << "the diary should take several reads";
    for (const char* call : {"read", "pread64"}) {
        sweep(std::string(call) + " EIO", calls[call], [&](int k) {
            return strace_command::options().on_path(path).inject(call, "error=EIO", k);
        }, t);
    }
    report("reads of the diary failing with EIO", t, model.lines.size());
}

TEST_F(FaultTest, KilledAtEveryFileSystemCall) {
    if (testing_windows_build()) GTEST_SKIP() << wine_calls;
    tally t;
    std::string traced_calls;
    for (const char* c : file_calls) traced_calls += std::string(c) + ",";
    traced_calls.pop_back();
    const auto counts = count_calls(strace_command::options().trace(traced_calls));
    for (const auto& [call, count] : counts) {
        sweep("kill at " + call, count, [&](int k) {
            return strace_command::options().inject(call, "signal=KILL", k);
        }, t);
    }
    EXPECT_GT(t.points, 50);
    report("kills at file-system calls", t, model.lines.size());
}

TEST_F(FaultTest, DrivesThatAreReallyFull) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << skip_reason::no_tmpfs;
    tally t;
    // Drive A: from far too small to large enough; then drive C:, from just
    // large enough for the diary to large enough for two of it.
    std::vector<std::pair<fs::path, int>> sizes;
    for (int kib = 8; kib <= 512; kib += kib < 64 ? 8 : 32) sizes.emplace_back(drive_a, kib);
    const int diary_kib = static_cast<int>(diary_bytes.size() / 4096 + 1) * 4;
    for (int kib = diary_kib + 4; kib <= 2 * diary_kib + 64; kib += 16) sizes.emplace_back(drive_c, kib);
    for (const auto& [drive, kib] : sizes) {
        const std::string size = "size=" + std::to_string(kib) + "k";
        ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
        arrange();
        const run_result r = untraced();
        ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0);
        check_after_fault((drive == drive_a ? "A: of " : "C: of ") + size, r, t);
        ::umount2(drive.c_str(), MNT_DETACH);
        ++t.faults;
        ++t.points;
    }
    report("full drives (tmpfs A: and C: of many sizes)", t, model.lines.size());
}

}  // namespace
