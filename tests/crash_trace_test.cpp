// The power-cut explorer's reading of strace's log, as strace writes it when
// it follows threads (-f): a pid before each line, and a call that another
// thread's line interrupted written in two lines. What the run did must read
// the same as the same calls made one after another, a sync counting where
// its result is written and for what was made before it was called, and
// what the model cannot follow must be refused.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/crash_trace.h"
#include "tests/scratch.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

class CrashTraceTest : public ScratchTest {
protected:
    // A path as strace -xx writes it: quoted, every byte in hex.
    static std::string quoted(const fs::path& path) {
        std::string out = "\"";
        for (const char c : path.string()) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        }
        return out + "\"";
    }

    // The log's lines, with NEW, OLD and FOLDER standing for the quoted
    // paths of a:NEW.DRY, a:OLD.DRY (there before the run) and drive A:.
    std::string log_of(const std::vector<std::string>& lines) const {
        std::string log;
        for (std::string line : lines) {
            for (const auto& [word, path] : {std::pair<std::string, fs::path>{"NEW", drive_a / "NEW.DRY"},
                                             {"OLD", drive_a / "OLD.DRY"},
                                             {"FOLDER", drive_a}}) {
                for (std::size_t at; (at = line.find("@" + word)) != std::string::npos;)
                    line.replace(at, word.size() + 1, quoted(path));
            }
            log += line + "\n";
        }
        return log;
    }

    // What the reader makes of `log`: each operation, its thread and its
    // count among its thread's calls of that name, and "synced" when a sync
    // covers it by the log's end; or the reader's refusal.
    bool read(const std::string& log, std::vector<std::string>* ops, std::string* error) {
        write_file(drive_a / "OLD.DRY", "old");
        const fs::path log_path = root / "run.log";
        write_file(log_path, log);
        const std::vector<fs::path> disks = {drive_a, drive_c};
        const auto before = scan_disks(disks);
        const auto ids = identify_disks(disks);
        fs_trace trace;
        const bool ok = read_trace(log_path.string(), disks, before, ids, root / "keep", &trace, error);
        const std::vector<bool> durable = durable_ops(trace);
        ops->clear();
        for (std::size_t i = 0; i < trace.ops.size(); ++i) {
            const fs_op& op = trace.ops[i];
            ops->push_back(op.describe() + " @" + std::to_string(op.thread) + "/" + std::to_string(op.nth) +
                           (durable[i] && !is_sync(op) ? " synced" : ""));
        }
        for (const std::string& call : trace.calls_of_threads) ops->push_back("another thread's " + call);
        return ok;
    }

    static bool is_sync(const fs_op& op) {
        return op.what == fs_op::kind::file_sync || op.what == fs_op::kind::folder_sync ||
               op.what == fs_op::kind::disk_sync;
    }
};

const std::string thread_clone =
    "100 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS|"
    "CLONE_PARENT_SETTID|CLONE_CHILD_CLEARTID, child_tid=0x7f, parent_tid=0x7f, exit_signal=0, stack=0x7e, "
    "stack_size=0x7fff80, tls=0x7f} <unfinished ...>";

TEST_F(CrashTraceTest, ThreadsLinesReadAsTheSameCallsMadeInTurn) {
    // A file made and one appended to, then both and their folder flushed.
    const std::vector<std::string> made = {
        "create NEW.DRY @0/1 synced",
        "write 2 bytes at 0 of file 1 @0/1 synced",
        "write 1 bytes at 3 of file 0 @0/2 synced",
    };
    struct reader_case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> ops;  // empty: refused
    };
    // The file, its append and the folder made, then three threads each
    // started to flush one of them, returning in the order `returned`
    // gives (file 1, file 0, the folder: "1", "0", "f").
    const auto three_flushes = [](const std::string& returned) {
        std::vector<std::string> lines = {
            "100 openat(AT_FDCWD, @NEW, O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 3",
            "100 write(3, \"\\x61\\x62\", 2) = 2",
            "100 openat(AT_FDCWD, @OLD, O_WRONLY|O_APPEND|O_NOFOLLOW|O_CLOEXEC) = 4",
            "100 write(4, \"\\x63\", 1) = 1",
            "100 openat(AT_FDCWD, @FOLDER, O_RDONLY|O_DIRECTORY|O_CLOEXEC) = 5",
            "100 clone3({flags=CLONE_VM|CLONE_FILES|CLONE_THREAD}, 88) = 101",
            "101 fsync(3 <unfinished ...>",
            "100 clone3({flags=CLONE_VM|CLONE_FILES|CLONE_THREAD}, 88) = 102",
            "102 fsync(4 <unfinished ...>",
            "100 clone3({flags=CLONE_VM|CLONE_FILES|CLONE_THREAD}, 88) = 103",
            "103 fsync(5 <unfinished ...>",
        };
        for (const char which : returned)
            lines.push_back(std::string(which == '1' ? "101" : which == '0' ? "102" : "103") +
                            " <... fsync resumed>) = 0");
        lines.push_back("100 close(3) = 0");
        return lines;
    };
    const std::vector<std::string> flushed_together = {
        made[0], made[1], made[2], "fsync file 0 @2/1", "fsync file 1 @1/1", "fsync folder floppy @3/1",
        "another thread's fsync"};
    const reader_case cases[] = {
        {"one thread, no pids",
         {"openat(AT_FDCWD, @NEW, O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 3",
          "write(3, \"\\x61\\x62\", 2) = 2",
          "openat(AT_FDCWD, @OLD, O_WRONLY|O_APPEND|O_NOFOLLOW|O_CLOEXEC) = 4",
          "write(4, \"\\x63\", 1)                   = 1",
          "openat(AT_FDCWD, @FOLDER, O_RDONLY|O_DIRECTORY|O_CLOEXEC) = 5",
          "fsync(3)                                = 0",
          "fsync(4)                                = 0",
          "fsync(5)                                = 0",
          "close(3)                                = 0"},
         // Flushes with nothing made between them: one batch, in its order.
         {made[0], made[1], made[2], "fsync file 0 @0/2", "fsync file 1 @0/1", "fsync folder floppy @0/3"}},
        {"two threads, their flushes each split in two lines and interleaved",
         {"100   openat(AT_FDCWD, @NEW, O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 3",
          "100   write(3, \"\\x61\\x62\", 2) = 2",
          "100   openat(AT_FDCWD, @OLD, O_WRONLY|O_APPEND|O_NOFOLLOW|O_CLOEXEC) = 4",
          "100   write(4, \"\\x63\", 1)                   = 1",
          "100   openat(AT_FDCWD, @FOLDER, O_RDONLY|O_DIRECTORY|O_CLOEXEC) = 5",
          thread_clone,
          "101   fsync(3 <unfinished ...>",
          "100   <... clone3 resumed> => {parent_tid=[101]}, 88) = 101",
          "100   fsync(4 <unfinished ...>",
          "101   <... fsync resumed>)              = 0",
          "101   +++ exited with 0 +++",
          "100   <... fsync resumed>)              = 0",
          "100   fsync(5)                          = 0",
          "100   --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---",
          "100   close(3)                          = 0"},
         {made[0], made[1], made[2], "fsync file 0 @0/1", "fsync file 1 @1/1", "fsync folder floppy @0/2",
          "another thread's fsync"}},
        {"three threads' flushes in flight together, as they returned", three_flushes("1f0"), flushed_together},
        {"the same, returned in another order", three_flushes("0f1"), flushed_together},
        {"flushes of two batches, a call of the first thread between them, each in its order",
         {"100 openat(AT_FDCWD, @OLD, O_WRONLY|O_APPEND|O_NOFOLLOW|O_CLOEXEC) = 4",
          "100 openat(AT_FDCWD, @FOLDER, O_RDONLY|O_DIRECTORY|O_CLOEXEC) = 5",
          "100 clone3({flags=CLONE_VM|CLONE_FILES|CLONE_THREAD}, 88) = 101",
          "101 fsync(5) = 0",
          "100 close(5) = 0",
          "100 clone3({flags=CLONE_VM|CLONE_FILES|CLONE_THREAD}, 88) = 102",
          "102 fsync(4) = 0"},
         {"fsync folder floppy @1/1", "fsync file 0 @2/1", "another thread's fsync"}},
        {"a flush in flight while another thread writes covers what came before it alone",
         {"100 openat(AT_FDCWD, @NEW, O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 3",
          "100 write(3, \"\\x61\\x62\", 2) = 2",
          thread_clone,
          "100 <... clone3 resumed> => {parent_tid=[101]}, 88) = 101",
          "101 fsync(3 <unfinished ...>",
          "100 write(3, \"\\x63\", 1) = 1",
          "101 <... fsync resumed>) = 0"},
         {"create NEW.DRY @0/1", "write 2 bytes at 0 of file 1 @0/1 synced", "write 1 bytes at 2 of file 1 @0/2",
          "fsync file 1 @1/1", "another thread's fsync"}},
        {"a flush that the process's end cut short never returned",
         {"100 openat(AT_FDCWD, @NEW, O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 3",
          "100 write(3, \"\\x61\\x62\", 2) = 2",
          "100 clone3({flags=CLONE_VM|CLONE_FILES|CLONE_THREAD}, 88) = 101",
          "101 fsync(3 <unfinished ...>",
          "100 fsync(3 <unfinished ...>",
          "100 <... fsync resumed>) = ?",
          "101 +++ killed by SIGKILL +++",
          "100 +++ killed by SIGKILL +++"},
         {"create NEW.DRY @0/1", "write 2 bytes at 0 of file 1 @0/1", "another thread's fsync"}},
        {"a call resumed that never started", {"100 write(3, \"\\x61\", 1) = 1", "100 <... fsync resumed>) = 0"}, {}},
        {"a call resumed that is not the one its thread started",
         {"100 fsync(3 <unfinished ...>", "100 <... fdatasync resumed>) = 0"},
         {}},
        {"a second call started by a thread in a call", {"100 fsync(3 <unfinished ...>", "100 fsync(4 <unfinished ...>"}, {}},
        {"a process of its own, with descriptors of its own",
         {"100 openat(AT_FDCWD, @NEW, O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 3",
          "100 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f) = 101",
          "101 write(3, \"\\x61\", 1) = 1"},
         {}},
        {"a thread that no clone made", {"100 write(5, \"\\x61\", 1) = 1", "102 write(5, \"\\x61\", 1) = 1"}, {}},
        {"a line that is no call", {"100 write(3, \"\\x61\", 1"}, {}},
    };
    for (const reader_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> ops;
        std::string error;
        const bool read_all = read(log_of(c.lines), &ops, &error);
        if (c.ops.empty()) {
            EXPECT_FALSE(read_all) << "read as: " << ::testing::PrintToString(ops);
            EXPECT_NE(error.find("can't"), std::string::npos) << error;
        } else {
            EXPECT_TRUE(read_all) << error;
            EXPECT_EQ(ops, c.ops);
        }
    }
}

}  // namespace
