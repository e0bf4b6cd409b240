// The lock that keeps runs apart, on both hosts (the Windows build driven
// through wine): a lock that another process holds, a file system without
// locks, a folder that cannot be locked, what may stand at the Windows
// build's lock file VANTEL.LCK, the preview that makes no lock file, runs
// started together on a shared drive A:, and a stop at either rename of a
// run (its commit, the diary's replacement). And a drive variable longer
// than a host path.
//
// The dates are the real ones (no clock is faked): the diaries are dated
// around today.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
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

// Whether the program under test is the Windows build, run through wine
// (tools/windows_test.sh says so).
bool windows_build() {
    const char* windows = std::getenv("VANTEL_TEST_WINDOWS_BUILD");
    return windows != nullptr && *windows != '\0';
}

const std::string lock_message = "vantel:ERROR - another vantel run is using drive A: or the diary\n";

std::string cant_lock(const std::string& what) {
    return "vantel:ERROR - can't lock " + what + "; nothing was read or written\n";
}

std::string no_locks(const std::string& what) {
    return "vantel: " + what + " takes no locks; run no other vantel on it meanwhile\n";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A date line of `back` months before this one.
std::string date_line(int day, int back) { return vantel_test::date_line(day, months_back(back)); }

run_model model_of(const std::string& bytes) { return model_run_today(bytes); }

// A month gone, to be archived, and this month, to stay.
std::string small_diary(const std::string& tag = "entry") {
    return crlf(date_line(3, 2) + tag + " archived\n" + date_line(4, 0) + tag + " kept\n");
}

// A diary of about `bytes` bytes whose blocks run from `from` months back to
// one month ahead, each entry line marked with `tag`.
std::string diary_of(std::size_t bytes, int from, const std::string& tag) {
    std::string text;
    const std::size_t per_month = bytes / static_cast<std::size_t>(from + 2);
    for (int back = from; back >= -1; --back) {
        const std::size_t start = text.size();
        for (int day = 1; text.size() - start < per_month; day = day % 28 + 1) {
            text += date_line(day, back);
            for (int i = 0; i < 16; ++i) text += tag + " entry " + std::to_string(i) + " of that day\n";
        }
    }
    return crlf(text);
}

// What a run that archives `model` prints, quiet.
std::string run_output(const run_model& model, const std::string& before = "") {
    std::string out = before;
    for (const auto& [name, bytes] : model.appended) out += "Creating a:" + name + "\n";
    return out + "Updating DIARY.DRY\n";
}

// Every entry under `dir`, by its path below it, links not followed: a
// regular file as its bytes, anything else as its kind.
file_map everything_under(const fs::path& dir) {
    file_map all;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return all;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.lexically_relative(dir).string();
        const fs::file_status st = fs::symlink_status(path, ec);
        if (fs::is_symlink(st)) {
            all[name] = "(link to " + fs::read_symlink(path, ec).string() + ")";
        } else if (fs::is_directory(st)) {
            all[name] = "(folder)";
        } else if (fs::is_regular_file(st)) {
            all[name] = read_file(path);
        } else {
            all[name] = "(other)";
        }
    }
    return all;
}

// A lock of `folder`, held by this process as another run would hold it:
// on a POSIX host, flock on the folder; for the Windows build, that run's
// lock file VANTEL.LCK, locked (wine takes LockFileEx as the host's own
// record lock, which a lock from outside wine conflicts with). The record
// lock is one of the open file's own, which this process reading the file
// elsewhere does not drop.
class other_run_lock {
public:
    explicit other_run_lock(const fs::path& folder) {
        if (windows_build()) {
            write_file(folder / "VANTEL.LCK", "");
            fd_ = ::open((folder / "VANTEL.LCK").c_str(), O_RDWR | O_CLOEXEC);
            struct ::flock whole{};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
        } else {
            fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        }
    }
    other_run_lock(const other_run_lock&) = delete;
    other_run_lock& operator=(const other_run_lock&) = delete;
    ~other_run_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// ---- the fixture ---------------------------------------------------------

class RunLockTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        outside = root / "outside";
        write_file(outside / "precious", "precious bytes\n");
        fs::create_directories(outside / "folder");
    }

    // vantel `args`, from a folder of its own so that runs can overlap,
    // inside `wrap` when it is given.
    run_result vantel(const std::string& name, const std::vector<std::string>& args = {"-q"},
                      const std::vector<std::string>& env = {}, const std::vector<std::string>& wrap = {}) {
        const fs::path cwd = root / ("run-" + name);
        fs::create_directories(cwd);
        std::vector<std::string> argv = wrap;
        argv.push_back(vantel_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> all_env = env;
        all_env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        run_result r = run(argv, cwd, all_env);
        fs::remove_all(cwd);
        return r;
    }

    // Both drives and the folder beside them, every entry by its kind.
    file_map everything() const {
        file_map all;
        for (const auto& [name, bytes] : everything_under(drive_a)) all["A:" + name] = bytes;
        for (const auto& [name, bytes] : everything_under(drive_c)) all["C:" + name] = bytes;
        for (const auto& [name, bytes] : everything_under(outside)) all["outside:" + name] = bytes;
        return all;
    }

    // What a whole run of `model` leaves, with `extra` entries besides.
    file_map after_run(const run_model& model, const file_map& extra = {}) const {
        file_map all = extra;
        for (const auto& [name, bytes] : final_archives(model, {})) all["A:" + name] = bytes;
        all["C:SYSTEM"] = "(folder)";
        all["C:SYSTEM/DIARY.DRY"] = model.kept;
        for (const auto& [name, bytes] : everything_under(outside)) all["outside:" + name] = bytes;
        return all;
    }

    fs::path outside;  // beside the drives: no run may touch it
};

// ---- a lock that another process holds -----------------------------------

TEST_F(RunLockTest, LockThatAnotherProcessHoldsStopsTheRunTouchingNothing) {
    struct row {
        const char* name;
        bool diary_folder;  // else drive A:
        bool preview;
    };
    const row rows[] = {
        {"drive A:, a run", false, false},
        {"drive A:, a preview", false, true},
        {"the diary's folder, a run", true, false},
        {"the diary's folder, a preview", true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(diary, small_diary());
        const other_run_lock held(r.diary_folder ? drive_c / "SYSTEM" : drive_a);
        ASSERT_TRUE(held.held());
        const file_map before = everything();
        const run_result got = vantel("held", {r.preview ? "-n" : "-q"});
        EXPECT_EQ(got.status, 1);
        if (r.preview) {
            EXPECT_TRUE(ends_with(got.out, lock_message)) << got.out;
            EXPECT_EQ(got.err, "") << "the preview's stop is part of what it shows";
        } else {
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, lock_message);
        }
        EXPECT_EQ(everything(), before) << "nothing read or written, the other run's lock file left as it is";
        fs::remove(drive_a / "VANTEL.LCK");
        fs::remove(drive_c / "SYSTEM" / "VANTEL.LCK");
    }
}

TEST_F(RunLockTest, LockOfTheFolderOfALinkedDiarysFileIsTakenToo) {
    if (windows_build()) GTEST_SKIP() << "wine shows a host link as the file it leads to";
    const fs::path real = root / "diaries" / "DIARY.DRY";
    write_file(real, small_diary());
    fs::remove(diary);
    fs::create_symlink(real, diary);
    const other_run_lock held(real.parent_path());
    ASSERT_TRUE(held.held());
    const file_map before = everything();
    const run_result got = vantel("linked");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, lock_message);
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(read_file(real), small_diary());
}

// ---- a file system without locks, and locks that fail ---------------------

TEST_F(RunLockTest, FileSystemWithoutLocksGoesOnAndSaysSoAnyOtherFailureStops) {
    if (windows_build()) GTEST_SKIP() << "under wine, wineserver takes the locks, and takes a file system without "
                                         "them for one that locked";
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    // No file system here lacks locks: flock is made to answer as one would.
    struct row {
        const char* name;
        bool diary_folder;     // else drive A:
        const char* call;      // the call that fails, on that folder
        const char* error;
        bool preview;
        const char* says;      // "" for a lock that fails
    };
    const row rows[] = {
        {"NFS without a lock manager", false, "flock", "ENOLCK", false, "drive A:"},
        {"a driver without flock", true, "flock", "EOPNOTSUPP", false, "the diary's folder"},
        {"a driver that refuses flock, previewed", false, "flock", "EINVAL", true, "drive A:"},
        {"an I/O error", false, "flock", "EIO", false, ""},
        {"an I/O error, previewed", true, "flock", "EIO", true, ""},
        {"no memory", true, "flock", "ENOMEM", false, ""},
        {"a folder that cannot be opened", false, "openat", "EACCES", false, ""},
        {"a folder that cannot be opened, previewed", true, "openat", "EACCES", true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(diary, small_diary());
        const run_model model = model_of(small_diary());
        const file_map before = everything();
        const fs::path folder = r.diary_folder ? drive_c / "SYSTEM" : drive_a;
        const std::string what = r.diary_folder ? "the diary's folder" : "drive A:";
        const run_result got = vantel(
            "unlocked", {r.preview ? "-n" : "-q"}, {},
            strace_command()
                .log_discarded()
                .on_path(folder)
                .trace(r.call)
                .inject(r.call, std::string("error=") + r.error)
                .argv());
        if (*r.says != '\0') {
            EXPECT_EQ(got.status, 0) << got.out << got.err;
            EXPECT_EQ((got.out + got.err).find("ERROR"), std::string::npos) << got.out << got.err;
            if (r.preview) {
                // Part of what the preview shows.
                EXPECT_TRUE(has(got.out, no_locks(r.says))) << got.out;
                EXPECT_EQ(got.err, "");
                EXPECT_EQ(everything(), before);
            } else {
                // A run's warning.
                EXPECT_EQ(got.out, run_output(model));
                EXPECT_EQ(got.err, no_locks(r.says));
                EXPECT_EQ(everything(), after_run(model)) << "a whole run, unlocked";
            }
        } else {
            EXPECT_EQ(got.status, 1);
            if (r.preview) {
                EXPECT_TRUE(ends_with(got.out, cant_lock(what))) << got.out;
                EXPECT_EQ(got.err, "");
            } else {
                EXPECT_EQ(got.out, "");
                EXPECT_EQ(got.err, cant_lock(what));
            }
            EXPECT_EQ(everything(), before) << "nothing read or written";
        }
    }
}

// ---- what stands at the lock file's name ---------------------------------

TEST_F(RunLockTest, WhatStandsAtTheLockFilesNameIsNeverTakenForAFreeLock) {
    // The Windows build locks through VANTEL.LCK in each folder it locks:
    // only a file of its own there, or one that a run the system stopped
    // left (held by nobody), serves; anything else stops the run, and is
    // left as it is. A POSIX host locks the folder itself: the name is one
    // like any other, left alone by a run that goes on.
    struct row {
        const char* name;
        bool diary_folder;  // else drive A:
        void (*make)(const fs::path& at, const fs::path& outside);
        bool serves;  // a lock on Windows too
        bool preview;
    };
    const row rows[] = {
        {"a folder", false, [](const fs::path& at, const fs::path&) { fs::create_directories(at / "inner"); }, false,
         false},
        {"a folder, previewed", true, [](const fs::path& at, const fs::path&) { fs::create_directories(at); }, false,
         true},
        {"a link to a file outside", false,
         [](const fs::path& at, const fs::path& out) { fs::create_symlink(out / "precious", at); }, false, false},
        {"a link to a folder outside", true,
         [](const fs::path& at, const fs::path& out) { fs::create_directory_symlink(out / "folder", at); }, false,
         false},
        {"a link that leads nowhere", false,
         [](const fs::path& at, const fs::path& out) { fs::create_symlink(out / "nothing", at); }, false, false},
        {"a link to a file outside, previewed", true,
         [](const fs::path& at, const fs::path& out) { fs::create_symlink(out / "precious", at); }, false, true},
        {"a FIFO", true, [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }, false, false},
        {"a file that a stopped run left", false, [](const fs::path& at, const fs::path&) { write_file(at, ""); },
         true, false},
        {"a file of another hand's", true,
         [](const fs::path& at, const fs::path&) { write_file(at, "not the program's\r\n"); }, true, false},
        {"a file left, previewed", false, [](const fs::path& at, const fs::path&) { write_file(at, ""); }, true,
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(diary, small_diary());
        const fs::path folder = r.diary_folder ? drive_c / "SYSTEM" : drive_a;
        const std::string what = r.diary_folder ? "the diary's folder" : "drive A:";
        r.make(folder / "VANTEL.LCK", outside);
        const file_map before = everything();
        const file_map lock_entry = [&] {
            file_map entry;
            for (const auto& [name, bytes] : before)
                if (has(name, "VANTEL.LCK")) entry[name] = bytes;
            return entry;
        }();
        const run_result got = vantel("at-the-name", {r.preview ? "-n" : "-q"}, {}, {"timeout", "60"});
        if (windows_build() && !r.serves) {
            EXPECT_EQ(got.status, 1) << got.out << got.err;
            EXPECT_TRUE(r.preview ? ends_with(got.out, cant_lock(what)) : got.err == cant_lock(what))
                << got.out << got.err;
            EXPECT_EQ(everything(), before) << "nothing read or written, nothing through the link";
        } else if (r.preview) {
            EXPECT_EQ(got.status, 0) << got.out;
            EXPECT_EQ(everything(), before);
            if (windows_build()) {
                EXPECT_TRUE(has(got.out, "VANTEL.LCK (there already)\n")) << got.out;
            }
        } else {
            EXPECT_EQ(got.status, 0) << got.out << got.err;
            EXPECT_EQ(got.out, run_output(model_of(small_diary())));
            EXPECT_EQ(everything(), after_run(model_of(small_diary()), lock_entry))
                << "the entry at VANTEL.LCK left as it was, nothing through it";
        }
        fs::remove_all(folder / "VANTEL.LCK");
    }
}

// A drive A: that takes no new file has no room for the Windows build's
// lock file either; no run of this account can write there, and the run
// stops at its own check, as on a POSIX host, having written nothing.
TEST_F(RunLockTest, DriveAThatTakesNoNewFileStopsTheRunBeforeItWrites) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << skip_reason::no_tmpfs;
    ASSERT_TRUE(mount_tmpfs(drive_a, "64k"));
    write_file(drive_a / "OLD.DRY", "an archive of before\r\n");
    ASSERT_EQ(::mount("tmpfs", drive_a.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    write_file(diary, small_diary());
    const file_map before = everything();
    for (const char* arg : {"-q", "-n"}) {
        SCOPED_TRACE(arg);
        const run_result got = vantel("read-only", {arg});
        if (std::strcmp(arg, "-q") == 0) {
            EXPECT_EQ(got.status, 1);
            // The walk names every file before the first is noted.
            EXPECT_EQ(got.out, run_output(model_of(small_diary())));
            // (The Windows build: its own separators, and no reason.)
            if (testing_windows_build()) {
                EXPECT_EQ(got.err.rfind("\nvantel:ERROR - can't open a:VANTEL.JNL\nvantel: a:VANTEL.JNL is ", 0), 0u)
                    << got.err;
            } else {
                EXPECT_EQ(got.err, "\nvantel:ERROR - can't open a:VANTEL.JNL\nvantel: a:VANTEL.JNL is " +
                                       (drive_a / "VANTEL.JNL").string() + ": Read-only file system\n");
            }
        } else {
            EXPECT_EQ(got.status, 0) << "the preview opens nothing for writing: " << got.out;
            EXPECT_EQ(got.err, "");
        }
        EXPECT_EQ(everything(), before);
    }
}

// ---- the preview makes no lock file --------------------------------------

TEST_F(RunLockTest, PreviewMakesNoLockFileAndNamesTheOnesARunWouldHold) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    write_file(diary, small_diary());
    // Every file created by name, from the traced process (on a POSIX host)
    // or by the wine server, which makes the Windows build's calls.
    const auto created_lock_files = [&](const std::string& arg) {
        const fs::path log = root / "trace.log";
        fs::remove(log);
        const strace_command calls =
            strace_command::options().log(log.string()).trace("open,openat,creat,mkdir,mkdirat");
        run_result got;
        if (windows_build()) {
            const pid_t server = wine_server(root);
            if (server < 0) return std::make_pair(-1, got);
            auto tracer = trace_wine_server(server, calls);
            if (tracer == nullptr) return std::make_pair(-1, got);
            got = vantel("traced", {arg});
            tracer->stop(SIGINT);
        } else {
            got = vantel("traced", {arg}, {}, strace_command().with(calls).argv());
        }
        int made = 0;
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);)
            if (has(line, "VANTEL.LCK") && (has(line, "O_CREAT") || has(line, "creat(") || has(line, "mkdir")))
                ++made;
        return std::make_pair(made, got);
    };
    const file_map before = everything();
    const auto [in_preview, preview] = created_lock_files("-n");
    ASSERT_GE(in_preview, 0) << "the wine server could not be traced";
    EXPECT_EQ(preview.status, 0) << preview.out;
    EXPECT_EQ(in_preview, 0) << "the preview created a lock file";
    EXPECT_EQ(everything(), before);
    const std::string a_lock = "  a run would lock drive A: with ";
    const std::string c_lock = "  a run would lock the diary's folder with ";
    if (windows_build()) {
        EXPECT_TRUE(has(preview.out, a_lock) && has(preview.out, "VANTEL.LCK\n" + c_lock)) << preview.out;
        // The same trace sees a run make its own.
        const auto [in_run, whole] = created_lock_files("-q");
        EXPECT_EQ(whole.status, 0) << whole.out;
        EXPECT_GE(in_run, 2) << "a lock file in drive A: and one in the diary's folder";
        EXPECT_EQ(everything(), after_run(model_of(small_diary()))) << "and the system deleted them at its end";
    } else {
        EXPECT_FALSE(has(preview.out, a_lock)) << "a POSIX host locks the folder itself: " << preview.out;
    }
}

// ---- runs started together -----------------------------------------------

TEST_F(RunLockTest, RunsStartedTogetherOnASharedDriveALoseNothing) {
    const fs::path other_c = root / "hd2";
    const std::string first = diary_of(1 << 19, 8, "first");
    const std::string second = diary_of(1 << 19, 8, "second");
    const run_model m1 = model_of(first);
    const run_model m2 = model_of(second);
    int locked = 0;
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Three runs of one diary on the same drives.
        for (const auto& d : {drive_a, other_c}) fs::remove_all(d);
        fs::create_directories(drive_a);
        write_file(diary, first);
        std::vector<run_result> same(3);
        {
            std::vector<std::thread> runs;
            for (std::size_t i = 0; i < same.size(); ++i)
                runs.emplace_back([&, i] { same[i] = vantel("same-" + std::to_string(i)); });
            for (auto& t : runs) t.join();
        }
        int whole = 0;
        for (const run_result& r : same) {
            if (r.err == lock_message) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                ++locked;
            } else {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ((r.out + r.err).find("ERROR"), std::string::npos) << r.out << r.err;
                ++whole;
            }
        }
        EXPECT_GE(whole, 1);
        EXPECT_TRUE(files_under(drive_a) == final_archives(m1, {}) && read_file(diary) == m1.kept)
            << "every line once, in the diary or its archive";

        // Two diaries of the same months, sharing only drive A:.
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(diary, first);
        write_file(other_c / "SYSTEM" / "DIARY.DRY", second);
        run_result r1;
        run_result r2;
        std::thread t1([&] { r1 = vantel("one"); });
        std::thread t2([&] { r2 = vantel("two", {"-q"}, {"VANTEL_DRIVE_C=" + other_c.string()}); });
        t1.join();
        t2.join();
        const bool did1 = r1.err != lock_message;
        const bool did2 = r2.err != lock_message;
        locked += (did1 ? 0 : 1) + (did2 ? 0 : 1);
        EXPECT_TRUE(did1 || did2);
        EXPECT_EQ(did1 ? 0 : 1, r1.status) << r1.out << r1.err;
        EXPECT_EQ(did2 ? 0 : 1, r2.status) << r2.out << r2.err;
        EXPECT_TRUE(read_file(diary) == (did1 ? m1.kept : first));
        EXPECT_TRUE(read_file(other_c / "SYSTEM" / "DIARY.DRY") == (did2 ? m2.kept : second));
        file_map one_then_two = did1 ? final_archives(m1, {}) : file_map{};
        if (did2) one_then_two = final_archives(m2, one_then_two);
        file_map two_then_one = did2 ? final_archives(m2, {}) : file_map{};
        if (did1) two_then_one = final_archives(m1, two_then_one);
        const file_map got = files_under(drive_a);
        EXPECT_TRUE(got == one_then_two || got == two_then_one) << "each diary's lines archived once";
        EXPECT_EQ(everything_under(drive_c / "SYSTEM").size(), 1u) << "no lock file left beside the diary";
    }
    EXPECT_GT(locked, 0) << "the runs overlapped";
}

// ---- a stop at a rename --------------------------------------------------

// A run stopped at either of its renames: the commit (its record's draft
// VANTEL.RCD renamed over VANTEL.RUN) and the diary's replacement
// (VANTEL.NEW renamed over the diary). "The host stops" at the call, before
// the rename is made: on a POSIX host the run is killed there; for the
// Windows build the wine server, which makes the rename, is killed, as a
// crash would stop the system, so that the lock files, whose deletion the
// system owed the run, stay. "Killed as it is made": the rename is made,
// and the run is killed while whoever made it is held just after it. Each
// time the diary stands, the old or the new; the next run puts everything
// in order with every line once; nothing outside the drives is touched.
TEST_F(RunLockTest, StopAtEitherRenameLosesNothing) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    struct row {
        const char* name;
        const char* source;  // the file renamed, beside the diary
        bool host_stops;
        int stops;           // runs stopped in a row (the later ones finishing the first)
        bool finished_next;  // the next run finishes a committed run
    };
    const row rows[] = {
        {"the commit, the host stops", "VANTEL.RCD", true, 1, false},
        {"the commit, killed as it is made", "VANTEL.RCD", false, 1, true},
        {"the diary's replacement, the host stops", "VANTEL.NEW", true, 1, true},
        {"the diary's replacement, killed as it is made", "VANTEL.NEW", false, 1, true},
        {"the diary's replacement, and again as the next run finishes it, the host stops", "VANTEL.NEW", true, 2,
         true},
    };
    const std::string bytes = small_diary();
    const run_model model = model_of(bytes);
    const std::string renames = "rename,renameat,renameat2";
    // The Windows build is given its drives as Windows names, as a user
    // there gives them (wine's Z: is the host's root).
    const auto windows_name = [](const fs::path& p) {
        std::string name = "Z:" + p.string();
        for (char& c : name)
            if (c == '/') c = '\\';
        return name;
    };
    const std::vector<std::string> drives =
        windows_build() ? std::vector<std::string>{"VANTEL_DRIVE_A=" + windows_name(drive_a),
                                                   "VANTEL_DRIVE_C=" + windows_name(drive_c)}
                        : std::vector<std::string>{};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(drive_a);
        fs::remove_all(drive_c);
        fs::create_directories(drive_a);
        write_file(diary, bytes);
        // The record's draft is renamed twice: once as the record is made,
        // at the start, and then at the commit.
        const bool commit = std::strcmp(r.source, "VANTEL.RCD") == 0;
        const fs::path source = drive_c / "SYSTEM" / r.source;
        const fs::path pid_file = root / "run.pid";
        strace_command at_renames = strace_command::options().on_path(source).trace(renames);
        const std::string action = r.host_stops ? "signal=KILL" : "delay_exit=2000000";
        if (commit)
            at_renames.inject(renames, action, 2);
        else
            at_renames.inject(renames, action);
        // The run writes its pid where the test can find it.
        const std::vector<std::string> with_pid = {"sh", "-c", "echo $$ >\"$0\"; exec \"$@\"", pid_file.string()};
        file_map extra;
        for (int stop = 0; stop < r.stops; ++stop) {
            SCOPED_TRACE("stop " + std::to_string(stop + 1));
            fs::remove(pid_file);
            std::unique_ptr<background> tracer;
            std::vector<std::string> wrap;
            if (windows_build()) {
                const pid_t server = wine_server(root);
                ASSERT_GT(server, 0) << "no wine server found";
                tracer = trace_wine_server(server, at_renames);
                ASSERT_NE(tracer, nullptr) << "the wine server could not be traced";
                wrap = with_pid;
            } else {
                wrap = strace_command().log_discarded().with(at_renames).argv();
                wrap.insert(wrap.end(), with_pid.begin(), with_pid.end());
            }
            run_result stopped;
            std::thread run_thread([&] { stopped = vantel("stopped", {"-q"}, drives, wrap); });
            if (!r.host_stops) {
                // Held just after its rename: the commit record says
                // committed, or the diary is the new one.
                const bool renamed = wait_until(
                    [&] {
                        if (!fs::exists(pid_file)) return false;
                        if (commit) return has(read_file(drive_c / "SYSTEM" / "VANTEL.RUN"), "\r\ncommitted\r\n");
                        // Told by its size, not read: an open of the diary
                        // before the commit undoes the run.
                        std::error_code no_diary;
                        return fs::file_size(diary, no_diary) == model.kept.size() && !no_diary;
                    },
                    30s);
                EXPECT_TRUE(renamed) << "the rename was not seen";
                if (renamed) ::kill(static_cast<pid_t>(std::stol(read_file(pid_file))), SIGKILL);
            }
            run_thread.join();
            // (A wine process whose server is gone ends with status 0.)
            if (!windows_build()) {
                EXPECT_NE(stopped.status, 0) << "the run was stopped: " << stopped.out;
            }
            EXPECT_TRUE(fs::exists(drive_c / "SYSTEM" / "VANTEL.RUN") && fs::exists(drive_a / "VANTEL.JNL"))
                << "the run was stopped before its end: " << stopped.out;
            if (windows_build()) {
                if (r.host_stops) {
                    // The system never deleted the lock files: they serve
                    // the next run as they are, and stay.
                    extra = {{"A:VANTEL.LCK", ""}, {"C:SYSTEM/VANTEL.LCK", ""}};
                    tracer.reset();
                    // Wine's own programs of the server that is gone stay
                    // behind, waiting on it: they are ended, and a server
                    // started for the runs that follow.
                    for (const pid_t orphan : wine_programs()) ::kill(orphan, SIGKILL);
                    EXPECT_TRUE(wait_until([] { return wine_programs().empty(); })) << "wine's programs stay";
                    restart_wine(root);
                } else {
                    // Deleted once the server, held after the rename, has
                    // seen the process end.
                    EXPECT_TRUE(wait_until([&] {
                        return !fs::exists(drive_a / "VANTEL.LCK") && !fs::exists(drive_c / "SYSTEM" / "VANTEL.LCK");
                    })) << "the lock files were not deleted";
                    tracer->stop(SIGINT);
                }
            }
            const std::string now = read_file(diary);
            EXPECT_TRUE(fs::is_regular_file(diary) && (now == bytes || now == model.kept))
                << "the diary, old or new, whole: " << escaped(now);
        }
        const run_result next = vantel("next", {"-q"}, drives);
        EXPECT_EQ(next.status, 0) << next.out;
        EXPECT_EQ(next.out, r.finished_next ? "vantel: finished the run that was stopped\nUpdating DIARY.DRY\n"
                                            : run_output(model));
        EXPECT_EQ(everything(), after_run(model, extra)) << "every line once, nothing else left or touched";
    }
}

// ---- a drive variable too long -------------------------------------------

TEST_F(RunLockTest, DriveVariableLongerThanTheHostAllowsIsAnError) {
    // A host path here is at most PATH_MAX bytes with its end: 4096 on
    // Linux, 260 for the Windows build.
    const std::size_t limit = windows_build() ? 260 : 4096;
    const auto value_of = [&](std::size_t length) {
        std::string v = (root / "nowhere").string();
        while (v.size() < length) v += "/" + std::string(99, 'x');
        v.resize(length);
        if (v.back() == '/') v.back() = 'y';
        return v;
    };
    struct row {
        const char* letter;
        std::vector<std::string> args;
        std::size_t length;
    };
    const std::vector<row> rows = {
        {"A", {"-q"}, limit},    {"A", {"-n"}, limit},     {"A", {"--help"}, limit},
        {"C", {"-q"}, limit},    {"C", {"-n"}, limit},     {"C", {"-h"}, limit + 1000},
        {"A", {"-q"}, limit - 1},  // fits: the drive names no folder, as any other
    };
    for (const row& r : rows) {
        const std::string var = std::string("VANTEL_DRIVE_") + r.letter;
        SCOPED_TRACE(var + " of " + std::to_string(r.length) + " bytes, " + r.args[0]);
        write_file(diary, small_diary());
        // The folders that an unset variable would give, in the folder the
        // run starts in: never taken instead.
        const fs::path cwd = root / "run-long";
        write_file(cwd / "a" / "KEEP.TXT", "kept\n");
        write_file(cwd / "c" / "SYSTEM" / "DIARY.DRY", small_diary("fallback"));
        const file_map before = everything();
        std::vector<std::string> argv = {vantel_binary()};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const run_result got =
            run(argv, cwd, {var + "=" + value_of(r.length), "ASAN_OPTIONS=verify_asan_link_order=0"});
        const std::string message = "vantel:ERROR - " + var + " is longer than this host allows\n";
        EXPECT_EQ(got.status, 1) << got.out;
        if (r.length < limit) {
            EXPECT_FALSE(has(got.out + got.err, "longer than this host allows")) << got.out << got.err;
        } else if (r.args[0] == "-q") {
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, message);
        } else {
            // An error of the drive, in the help or the preview too: on
            // standard error, in place of the drive's lines.
            EXPECT_EQ(got.err, message);
            EXPECT_FALSE(has(got.out, "  " + std::string(r.letter) + ": is ")) << got.out;
            if (r.args[0] == "-n") {
                EXPECT_FALSE(has(got.out, " would keep ")) << "the preview stops there: " << got.out;
            } else {
                EXPECT_TRUE(has(got.out, "Usage: vantel") && has(got.out, "Options:")) << "the whole help: " << got.out;
            }
        }
        EXPECT_EQ(everything(), before);
        EXPECT_EQ(everything_under(cwd), (file_map{{"a", "(folder)"},
                                                    {"a/KEEP.TXT", "kept\n"},
                                                    {"c", "(folder)"},
                                                    {"c/SYSTEM", "(folder)"},
                                                    {"c/SYSTEM/DIARY.DRY", small_diary("fallback")}}));
        fs::remove_all(cwd);
    }
}

}  // namespace
