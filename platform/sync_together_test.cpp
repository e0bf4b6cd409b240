// Flushes in flight together: every target that is what the caller names is
// flushed, whatever happens to the others, and nothing else is.
#include <cstdio>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "tests/scratch.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace {

// The files that this process flushed while `recording`, each with the
// thread that flushed it. On a POSIX host every fsync of this program comes
// through the definition below, which notes the file that the descriptor
// is open on; elsewhere nothing is seen.
std::mutex flushes_lock;
bool recording = false;
std::vector<std::pair<std::string, std::thread::id>> flushes;

void start_recording() {
    const std::lock_guard<std::mutex> hold(flushes_lock);
    flushes.clear();
    recording = true;
}

std::vector<std::pair<std::string, std::thread::id>> stop_recording() {
    const std::lock_guard<std::mutex> hold(flushes_lock);
    recording = false;
    return flushes;
}

}  // namespace

#ifndef _WIN32
extern "C" int fsync(int fd) {
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    {
        const std::lock_guard<std::mutex> hold(flushes_lock);
        if (recording) flushes.emplace_back(n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "?",
                                            std::this_thread::get_id());
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
#endif

namespace {

using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;

// Whether this host shows the flushes (see fsync above).
bool flushes_seen() { return vantel_test::posix_host(); }

class SyncTogetherTest : public ScratchTest {
protected:
    struct named {
        std::string dos_path;
        bool folder = false;
        dos::file_id id;
    };

    // A file written at `host` and named as `dos_path`, as the file that
    // stands there now; to be flushed.
    void add_file(const std::string& dos_path, const fs::path& host) {
        write_file(host, "a line\r\n");
        named t{dos_path, false, {}};
        dos::identify(dos_path.c_str(), &t.id);
        ASSERT_EQ(t.id.kind, dos::file_kind::regular);
        targets.push_back(t);
        want_flushed.insert(fs::canonical(host).string());
    }

    // The folder that holds `dos_path`, which is `host`; to be flushed.
    void add_folder(const std::string& dos_path, const fs::path& host) {
        targets.push_back({dos_path, true, {}});
        want_flushed.insert(fs::canonical(host).string());
    }

    // Flushes the targets, each one's own answer into `results`.
    int sync_all() {
        std::vector<dos::sync_target> list;
        for (const named& t : targets) list.push_back({t.dos_path.c_str(), t.folder, t.id});
        results.assign(list.size(), 1);
        return dos::sync_together(list.data(), list.size(), results.data());
    }

    // What the flushes reached, each once.
    ::testing::AssertionResult flushed_as_wanted(const std::vector<std::pair<std::string, std::thread::id>>& seen) {
        if (!flushes_seen()) return ::testing::AssertionSuccess();
        std::multiset<std::string> got;
        for (const auto& [path, thread] : seen) got.insert(path);
        const std::multiset<std::string> want(want_flushed.begin(), want_flushed.end());
        if (got == want) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "flushed:";
        for (const auto& path : got) failure << "\n  " << path;
        failure << "\nwanted:";
        for (const auto& path : want) failure << "\n  " << path;
        return failure;
    }

    std::vector<named> targets;
    std::vector<int> results;
    std::set<std::string> want_flushed;
};

// What befalls the second file, a:F2.DRY, between its identity and the flush.
enum class spoiled { nothing, renamed_over, link_at_name, deleted, pipe_at_name, folder_missing };

TEST_F(SyncTogetherTest, FlushesWhatIsStillTheCallersAndTheRestWhenOneFails) {
    struct sync_case {
        const char* what;
        spoiled how;
        int want;
    };
    const sync_case cases[] = {
        {"files on both drives and their folders", spoiled::nothing, 0},
        {"another file renamed over one", spoiled::renamed_over, -1},
        {"a symbolic link at one's name, to that very file", spoiled::link_at_name, -1},
        {"one deleted", spoiled::deleted, -1},
        {"a pipe renamed over one (never waited for)", spoiled::pipe_at_name, -1},
        {"a folder that is not there", spoiled::folder_missing, -1},
    };
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!vantel_test::posix_host() && (c.how == spoiled::link_at_name || c.how == spoiled::pipe_at_name)) continue;
        for (const fs::path& dir : {drive_a, drive_c / "SYSTEM"})
            for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        targets.clear();
        want_flushed.clear();
        const fs::path second = drive_a / "F2.DRY";
        add_file("a:f1.dry", drive_a / "F1.DRY");
        add_file("a:f2.dry", second);
        add_file("c:\\system\\f3.dry", drive_c / "SYSTEM" / "F3.DRY");
        add_folder("a:", drive_a);
        add_folder("c:\\system\\f3.dry", drive_c / "SYSTEM");
        if (c.how != spoiled::nothing && c.how != spoiled::folder_missing) want_flushed.erase(fs::canonical(second).string());
        switch (c.how) {
            case spoiled::nothing:
                break;
            case spoiled::renamed_over:
                write_file(drive_a / "OTHER.TMP", "another program's file\r\n");
                fs::rename(drive_a / "OTHER.TMP", second);
                break;
            case spoiled::link_at_name:
                fs::rename(second, drive_a / "F2.OLD");
                fs::create_symlink("F2.OLD", second);
                break;
            case spoiled::deleted:
                fs::remove(second);
                break;
            case spoiled::pipe_at_name:
#ifndef _WIN32
                ASSERT_EQ(::mkfifo((drive_a / "PIPE").c_str(), 0600), 0);
                fs::rename(drive_a / "PIPE", second);
#endif
                break;
            case spoiled::folder_missing:
                targets.push_back({"a:gone\\f4.dry", true, {}});
                break;
        }
        start_recording();
        EXPECT_EQ(sync_all(), c.want);
        EXPECT_TRUE(flushed_as_wanted(stop_recording()));
        // Each target's own answer: -1 for the one spoiled alone.
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const bool spoiled_here = c.how == spoiled::folder_missing ? i + 1 == targets.size()
                                                                       : c.how != spoiled::nothing && i == 1;
            EXPECT_EQ(results[i], spoiled_here ? -1 : 0) << targets[i].dos_path;
        }
    }
}

// The open files in this process, where the host shows them; -1 elsewhere.
long open_files() {
    if (!vantel_test::posix_host()) return -1;
    return static_cast<long>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// More targets than are held open at once, in a process free to open many
// files and in one that may open few: every one flushed once, and none left
// open.
TEST_F(SyncTogetherTest, ManyTargetsAreFlushedAFewHundredAtATime) {
    for (const int file_limit : {0, 64}) {
        SCOPED_TRACE(file_limit == 0 ? "as many open files as the process may" : "at most 64 open files");
#ifdef _WIN32
        if (file_limit != 0) continue;
#else
        struct ::rlimit kept {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
        struct ::rlimit low = kept;
        if (file_limit != 0) low.rlim_cur = static_cast<rlim_t>(file_limit);
#endif
        targets.clear();
        want_flushed.clear();
        for (int i = 0; i < 600; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%d.DRY", i);
            add_file(std::string("a:") + name, drive_a / name);
        }
        add_folder("a:", drive_a);
        const long open_before = open_files();
        start_recording();
#ifndef _WIN32
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
#endif
        const int rc = sync_all();
#ifndef _WIN32
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept), 0);
#endif
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(flushed_as_wanted(stop_recording()));
        EXPECT_EQ(open_files(), open_before) << "descriptors left open";
        for (const auto& e : fs::directory_iterator(drive_a)) fs::remove(e.path());
    }
}

// A single flush is made by the calling thread: no thread is started for
// it. Of several, the calling thread makes none, and each thread makes one
// (up to 128 of them), so that every thread makes the same calls however
// quickly the others start: a run stopped at a thread's n-th call of a
// kind (as the tests stop one with strace) stops at the same point.
TEST_F(SyncTogetherTest, OneFlushIsTheCallersAndSeveralAreOneInEachThread) {
    EXPECT_EQ(dos::sync_together(nullptr, 0), 0);
    for (const int n : {1, 2, 12}) {
        SCOPED_TRACE(std::to_string(n) + " targets");
        targets.clear();
        want_flushed.clear();
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%d.DRY", i);
            add_file(std::string("a:") + name, drive_a / name);
        }
        start_recording();
        EXPECT_EQ(sync_all(), 0);
        const auto seen = stop_recording();
        EXPECT_TRUE(flushed_as_wanted(seen));
        std::set<std::thread::id> threads;
        for (const auto& [path, thread] : seen) {
            EXPECT_EQ(thread == std::this_thread::get_id(), n == 1) << path;
            EXPECT_TRUE(threads.insert(thread).second) << "a second flush in one thread: " << path;
        }
    }
}

}  // namespace
