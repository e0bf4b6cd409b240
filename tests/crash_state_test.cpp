// Power cuts at every point of a run. A run is recorded at the level of its
// system calls (strace), and for each point of it, every state that the
// persistence model (tests/crash_trace.h) allows the disks to be found in
// is built in place, from the files that a run stopped there left and the
// links that the keeper (tests/keep_links.cpp) made to the files it let go,
// so that every file keeps its device and inode. Then the next run and one
// more are started. After them every line of the diary stands exactly once,
// in the diary or its month's archive, no run needed a step by hand, and no
// file but the run's own changed. A crash during that next run is explored
// too, at a sample of its points; and every fourth state again with the
// drives restored onto fresh files, as a restore or a remount leaves them.
//
// The points are shared out among the shards, which run side by side.
// VANTEL_CRASH_FULL=1 explores a crash during the next run after every
// state, at every point of it and in every state; by default it is
// explored after every fifth state, in up to eight states at each of the
// points where the most is unsynced (just before each folder sync, and its
// end) and at three more spread over it.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/crash_trace.h"
#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

constexpr int shards = 4;

// The calls that the recorder reads; any other call that touches a file
// of the drives' is refused by the reader. The clones tell it which
// processes share the run's descriptors (its threads).
const char traced_calls[] =
    "openat,open,creat,write,pwrite64,writev,pwritev,lseek,ftruncate,truncate,fallocate,rename,renameat,"
    "renameat2,unlink,unlinkat,link,linkat,fsync,fdatasync,syncfs,sync,sync_file_range,close,dup,dup2,dup3,"
    "copy_file_range,sendfile,clone,clone3,fork,vfork";

bool full_exploration() {
    const char* full = std::getenv("VANTEL_CRASH_FULL");
    return full != nullptr && std::string(full) == "1";
}

// VANTEL_CRASH_FIRST=1 ends the exploration at the first fault found: all
// that a check of the explorer itself needs to know.
bool first_fault_ends() {
    const char* first = std::getenv("VANTEL_CRASH_FIRST");
    return first != nullptr && std::string(first) == "1";
}

// VANTEL_CRASH_SLICE=k/m (k from 0 to m-1) explores the k-th of m slices
// of a shard's points, so that a full exploration can be shared out among
// more processes.
bool in_slice(std::size_t index) {
    const char* slice = std::getenv("VANTEL_CRASH_SLICE");
    unsigned k = 0;
    unsigned m = 1;
    if (slice == nullptr || std::sscanf(slice, "%u/%u", &k, &m) != 2 || m == 0) return true;
    return index % m == k;
}

struct tally {
    int points = 0;
    int states = 0;
    int nested_points = 0;
    int nested_states = 0;
    int moved_states = 0;  // states tried again with the drives restored onto fresh files
    int lines_lost = 0;
    int lines_doubled = 0;
    int hand_steps = 0;
    int others_changed = 0;
    int not_on_disk = 0;  // runs that ended, their work not all on the disks
    int not_undone = 0;   // runs that failed and left the drives changed
    int shown = 0;
};

// Where a state is reached from the arranged start: at each depth, the
// point of that run's record and which of its crash states.
struct step {
    std::size_t point;
    std::size_t state;
};

class CrashStateTest : public ScratchTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (testing_windows_build()) GTEST_SKIP() << "the recorder traces the POSIX build";
        if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
        disk = root / "disk";
        fs::create_directories(disk);
        // The drives on a tmpfs of their own, where it may be mounted: the
        // runs' syncs are then quick, and nothing reaches a real disk.
        mounted = can_mount_tmpfs() && mount_tmpfs(disk, "64m");
        drive_a = disk / "floppy";
        drive_c = disk / "hd";
        diary = drive_c / "SYSTEM" / "DIARY.DRY";
        keep = disk / "keep";
        staging = disk / "staging";
        outside = disk / "outside.txt";
        set_env("VANTEL_DRIVE_A", drive_a.string().c_str());
        set_env("VANTEL_DRIVE_C", drive_c.string().c_str());
        // Three archived months (one into an archive that ends with a DOS
        // end mark), this month and the next kept; blocks of some 1.5 KiB,
        // so that writes can tear at 512-byte boundaries. Every line is
        // its own, so that a line found twice or nowhere is told.
        for (int back : {3, 2, 1, 0, -1}) {
            const month_stamp m = months_back(back);
            for (int day : {5, 20}) {
                diary_text += date_line(day, m);
                for (int i = 0; i < 45; ++i)
                    diary_text += "entry " + std::to_string(m.month) + "/" + std::to_string(day) + " number " +
                                  std::to_string(i) + "\n";
            }
        }
        diary_text += "last line without a line end";
        const month_stamp earlier = months_back(2);
        a_before = {{archive_name(earlier.month, earlier.year),
                     crlf(date_line(1, earlier) + "an entry archived before\n") + "\x1a"},
                    {"OTHER.TXT", "another program's file\r\n"}};
        c_before = {{"SYSTEM/NOTES.TXT", "notes beside the diary\r\n"}};
        model = model_run_today(crlf(diary_text));
        ASSERT_FALSE(model.corrupt);
        a_after = final_archives(model, a_before);
        c_after = c_before;
        c_after["SYSTEM/DIARY.DRY"] = model.kept;
        c_unrun = c_before;
        c_unrun["SYSTEM/DIARY.DRY"] = crlf(diary_text);
    }

    void TearDown() override {
        unmove_drives();
        if (mounted) unmount(disk);
        ScratchTest::TearDown();
    }

    void arrange() {
        for (const auto& dir : {drive_a, drive_c, keep, staging}) fs::remove_all(dir);
        fs::create_directories(drive_c / "SYSTEM");
        fs::create_directories(drive_a);
        fs::create_directories(keep);
        fs::create_directories(staging);
        for (const auto& [name, bytes] : a_before) write_file(drive_a / name, bytes);
        for (const auto& [name, bytes] : c_before) write_file(drive_c / name, bytes);
        write_file(diary, crlf(diary_text));
        write_file(outside, "a file outside the drives\n");
        if (blocked) fs::create_directories(blocker());
    }

    std::vector<fs::path> disks() const { return {drive_a, drive_c}; }

    // A run under the recorder, its threads followed, with the keeper
    // preloaded; stopped at the `nth` call of `call` in its first thread
    // when one is given.
    run_result recorded(const fs::path& log, const std::string& call, int nth) {
        strace_command recorder = strace_command().log(log.string()).whole_strings().trace(traced_calls);
        if (!call.empty()) recorder.inject(call, "signal=KILL", nth);
        std::vector<std::string> argv = recorder.argv();
        argv.push_back(vantel_binary());
        argv.push_back("-q");
        return run(argv, root, {"LD_PRELOAD=" + std::string(VANTEL_KEEP_LINKS), "VANTEL_KEEP_LINKS=" + keep.string()});
    }

    // Records a run from the files as they stand, stopped before its
    // operation `point` of `ref` (or whole, when the point is its end).
    //
    // strace counts the calls for a stop in each thread apart, and stops
    // the run at the n-th call of a name in any thread: a stop is made at a
    // call of the run's first thread, of a name that no other thread makes.
    // Before an operation of another thread (a flush among several in
    // flight), or the first thread's own call of such a name, the run is
    // stopped at the next call that can be counted on; the operations in
    // between must be syncs, which are then left out of the record: they
    // had not returned.
    bool record(const fs_trace* ref, std::size_t point, fs_trace* trace, std::string* error) {
        const auto before = scan_disks(disks());
        const auto ids = identify_disks(disks());
        const fs::path log = root / "run.log";
        std::string call;
        int nth = 0;
        std::size_t stop = point;
        if (ref != nullptr) {
            while (stop < ref->ops.size() &&
                   (ref->ops[stop].thread != 0 || ref->calls_of_threads.count(ref->ops[stop].call) != 0))
                ++stop;
            if (stop < ref->ops.size()) {
                call = ref->ops[stop].call;
                nth = ref->ops[stop].nth;
            }
        }
        const run_result r = recorded(log, call, nth);
        const bool read = read_trace(log.string(), disks(), before, ids, keep, trace, error);
        fs::remove(log);
        if (!read) return false;
        if (ref == nullptr) return true;
        const std::size_t want = std::min(point, ref->ops.size());
        bool stopped_there = trace->ops.size() >= want;
        for (std::size_t i = want; stopped_there && i < trace->ops.size(); ++i) {
            const fs_op& op = trace->ops[i];
            stopped_there = op.what == fs_op::kind::file_sync || op.what == fs_op::kind::folder_sync ||
                            op.what == fs_op::kind::disk_sync;
        }
        if (!stopped_there) {
            *error = "the run stopped at op " + std::to_string(trace->ops.size()) + ", not " + std::to_string(point) +
                     " (status " + std::to_string(r.status) + "): " + r.out + r.err;
            return false;
        }
        trace->ops.resize(want);
        return true;
    }

    // Puts the state `want` of `trace` on the drives, in place.
    bool build(const fs_trace& trace, const crash_state& want_state, std::string* error) {
        const disk_image killed = replay(trace, std::vector<std::int64_t>(trace.ops.size(), whole));
        const disk_image want = replay(trace, want_state.take);
        // The model must agree with the disks as the stopped run left them.
        std::map<std::string, std::string> modelled;
        for (const auto& [name, file] : killed.names) modelled[name] = killed.bytes.at(file);
        const auto real = scan_disks(disks());
        if (real != modelled) {
            *error = "the recorded operations do not give the files that the run left:";
            for (const auto& [name, bytes] : real)
                if (!modelled.count(name) || modelled[name] != bytes) *error += " " + name;
            for (const auto& [name, bytes] : modelled)
                if (!real.count(name)) *error += " (missing) " + name;
            return false;
        }
        std::map<int, fs::path> staged;
        for (const auto& [name, file] : killed.names) {
            const fs::path to = staging / std::to_string(file);
            if (staged.count(file)) {
                fs::remove(name);
            } else {
                fs::rename(name, to);
                staged[file] = to;
            }
        }
        for (const auto& [file, link] : trace.kept) {
            if (!fs::exists(link)) continue;
            if (staged.count(file)) {
                fs::remove(link);
            } else {
                const fs::path to = staging / std::to_string(file);
                fs::rename(link, to);
                staged[file] = to;
            }
        }
        std::map<int, fs::path> placed;
        for (const auto& [name, file] : want.names) {
            if (placed.count(file)) {
                fs::create_hard_link(placed[file], name);
                continue;
            }
            if (!staged.count(file)) {
                *error = "the state names a file that the run left nowhere: " + name;
                return false;
            }
            fs::rename(staged[file], name);
            staged.erase(file);
            placed[file] = name;
        }
        for (const auto& [file, path] : placed) {
            const std::string& bytes = want.bytes.at(file);
            if (read_file(path) == bytes) continue;
            // Rewritten in place: the same inode, and its times as they were.
            struct ::stat st {};
            ::stat(path.c_str(), &st);
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
            const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            if (fd >= 0) ::close(fd);
            const struct ::timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            if (!written) {
                *error = "can't write " + path.string();
                return false;
            }
        }
        fs::remove_all(staging);
        fs::remove_all(keep);
        fs::create_directories(staging);
        fs::create_directories(keep);
        return true;
    }

    // From the arranged start, the runs stopped and the states built that
    // `path` names. `trace` gets the record of the last run and `states`
    // its crash states.
    bool reach(const std::vector<step>& path, const std::vector<const fs_trace*>& refs, fs_trace* trace,
               std::vector<crash_state>* states, std::string* error) {
        arrange();
        for (std::size_t k = 0; k < path.size(); ++k) {
            if (!record(refs[k], path[k].point, trace, error)) return false;
            *states = crash_states(*trace);
            if (path[k].state >= states->size()) {
                // Past the last state of the last run: the caller's end.
                if (k + 1 == path.size()) return true;
                *error = "no state " + std::to_string(path[k].state) + " at op " + std::to_string(path[k].point);
                return false;
            }
            if (!build(*trace, (*states)[path[k].state], error)) return false;
        }
        return true;
    }

    // The next run and one more, and what they left. `ended` is set for
    // the state after a run that ended: what it did must stand on the disks
    // as it is, with nothing left for the next run to do.
    //
    // With an archive blocked, every run fails midway and is undone: after
    // one, the drives must be as they were before the first run. The next
    // run must fail the same way, from any state; then the obstacle is
    // taken away and the two runs must end the job.
    void judge(const std::string& where, tally& t, bool ended = false) {
        const file_map& a_want = blocked ? a_before : a_after;
        const file_map& c_want = blocked ? c_unrun : c_after;
        if (ended && (files_under(drive_a) != a_want || files_under(drive_c) != c_want)) {
            ++t.not_on_disk;
            if (++t.shown <= 3)
                ADD_FAILURE() << where << "\na run that ended left this on the disks:\nA:\n"
                              << same_files(files_under(drive_a), a_want).message() << "\nC:\n"
                              << same_files(files_under(drive_c), c_want).message();
        }
        if (blocked) {
            const run_result failed = run({vantel_binary(), "-q"}, root);
            if (files_under(drive_a) != a_before || files_under(drive_c) != c_unrun || failed.status != 1) {
                ++t.not_undone;
                if (++t.shown <= 3)
                    ADD_FAILURE() << where << "\na run that failed (status " << failed.status << ") left:\n"
                                  << failed.out << failed.err << "A:\n"
                                  << same_files(files_under(drive_a), a_before).message() << "\nC:\n"
                                  << same_files(files_under(drive_c), c_unrun).message();
            }
            fs::remove(blocker());
        }
        const run_result next = run({vantel_binary(), "-q"}, root);
        const run_result more = run({vantel_binary(), "-q"}, root);
        const file_map a = files_under(drive_a);
        const file_map c = files_under(drive_c);
        const bool outside_kept = read_file(outside) == "a file outside the drives\n";
        if (a == a_after && c == c_after && outside_kept && more.status == 0) return;
        // Which fault it is: a line of the diary found nowhere, a file not
        // the run's own changed, or a state the runs could not end alone.
        // A line stands where a user looks for it: in the diary or an
        // archive, not in a file the run left of its own.
        std::string everything;
        std::string standing;
        for (const auto& files : {a, c}) {
            for (const auto& [name, bytes] : files) {
                everything += bytes;
                const std::string base = fs::path(name).filename().string();
                if (base.rfind("VANTEL.", 0) != 0 && base != "NDIARY.TMP") standing += bytes;
            }
        }
        bool lost = false;
        bool doubled = false;
        for (const std::string& line : model.lines) {
            const std::string bytes = crlf(line);
            const std::size_t first = standing.find(bytes);
            if (everything.find(bytes) == std::string::npos) lost = true;
            else if (first != std::string::npos && bytes.back() == '\n' &&
                     standing.find(bytes, first + 1) != std::string::npos)
                doubled = true;
        }
        bool others = !outside_kept || !a.count("OTHER.TXT") || a.at("OTHER.TXT") != a_before.at("OTHER.TXT");
        for (const auto& [name, bytes] : c_before)
            if (!c.count(name) || c.at(name) != bytes) others = true;
        if (lost) ++t.lines_lost;
        if (doubled) ++t.lines_doubled;
        if (others) ++t.others_changed;
        if (!lost && !doubled && !others) ++t.hand_steps;
        // The first few are shown whole; the figures count them all.
        if (++t.shown > 3) return;
        ADD_FAILURE() << where << "\n"
                      << (lost      ? "a line lost"
                          : doubled ? "a line doubled"
                          : others  ? "a file not the run's own changed"
                                    : "needs a step by hand")
                      << "\nnext run (status " << next.status << "):\n"
                      << next.out << next.err << "one more (status " << more.status << "):\n"
                      << more.out << more.err << "A:\n"
                      << same_files(a, a_after).message() << "\nC:\n"
                      << same_files(c, c_after).message();
    }

    // The points of the next run that are explored: every one, or those
    // where the most is unsynced (just before each folder sync, and the
    // end) and three more spread over the run.
    static std::vector<std::size_t> points_of(const fs_trace& run, bool every) {
        const std::size_t count = run.ops.size();
        std::set<std::size_t> points = {count, count / 4, count / 2, 3 * count / 4};
        for (std::size_t q = 0; q < count; ++q)
            if (every || run.ops[q].what == fs_op::kind::folder_sync) points.insert(q);
        return {points.begin(), points.end()};
    }

    // A crash during the run that follows the state that `parent` reaches.
    void explore_next_run(const step& parent, const fs_trace& ref0, tally& t) {
        fs_trace ref1;
        std::vector<crash_state> states;
        std::string error;
        ASSERT_TRUE(reach({parent}, {&ref0}, &ref1, &states, &error)) << error;
        ASSERT_TRUE(record(nullptr, 0, &ref1, &error)) << error;
        const bool full = full_exploration();
        for (std::size_t q : points_of(ref1, full)) {
            ++t.nested_points;
            for (std::size_t s = 0;; ++s) {
                if (!full && s >= 8) break;
                fs_trace trace;
                ASSERT_TRUE(reach({parent, {q, s}}, {&ref0, &ref1}, &trace, &states, &error)) << error;
                if (s >= states.size()) break;
                ++t.nested_states;
                judge("after the state " + states[s].label + " at op " + std::to_string(q) + " of the next run, from " +
                          "state " + std::to_string(parent.state) + " at op " + std::to_string(parent.point),
                      t, q == ref1.ops.size());
            }
        }
    }

    void explore(const char* what);

    // The drives `which` (A:, C: or both) as a restore from a copy, or a
    // remount, gives them: every file copied onto a fresh folder, hard links
    // kept and times with them, so that each has another inode number, and
    // where a tmpfs can be mounted, onto a fresh file system of its own, so
    // that each has another device number too. A fatal failure when a number
    // meant to change did not.
    void move_drives(unsigned which) {
        const fs::path held = disk / "held";
        for (const auto& [bit, drive] : {std::pair{1u, drive_a}, std::pair{2u, drive_c}}) {
            if ((which & bit) == 0) continue;
            std::map<std::string, std::pair<dev_t, ino_t>> before;
            for (const auto& e : fs::recursive_directory_iterator(drive)) {
                struct ::stat st {};
                if (::lstat(e.path().c_str(), &st) == 0) before[e.path().string()] = {st.st_dev, st.st_ino};
            }
            ASSERT_EQ(run({"cp", "-a", drive.string(), held.string()}, root).status, 0);
            fs::remove_all(drive);
            fs::create_directories(drive);
            if (mounted) {
                ASSERT_TRUE(mount_tmpfs(drive, "16m"));
                moved.push_back(drive);
            }
            ASSERT_EQ(run({"cp", "-a", (held / ".").string(), drive.string()}, root).status, 0);
            fs::remove_all(held);
            for (const auto& [name, was] : before) {
                struct ::stat st {};
                ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
                ASSERT_NE(st.st_ino, was.second) << name << " kept its inode number";
                if (mounted) {
                    ASSERT_NE(st.st_dev, was.first) << name << " kept its device number";
                }
            }
        }
    }

    // The fresh file systems of move_drives taken away again.
    void unmove_drives() {
        for (const auto& drive : moved) unmount(drive);
        moved.clear();
    }

    // The new diary's name, taken by a folder when `blocked`: the run
    // fails once it has written every archive.
    fs::path blocker() const { return drive_c / "SYSTEM" / "VANTEL.NEW"; }

    fs::path disk, keep, staging, outside;
    std::vector<fs::path> moved;  // the drives that move_drives mounted afresh
    bool mounted = false;
    bool blocked = false;
    std::string diary_text;
    file_map a_before, c_before, a_after, c_after;
    file_map c_unrun;  // drive C: before any run
    run_model model;
};

void report(const char* what, int shard, const tally& t, std::size_t lines) {
    std::ostringstream line;
    line << "power cuts (crash states)" << what << ", shard " << shard + 1 << " of " << shards << ": " << t.states
         << " states at " << t.points << " points, and " << t.nested_states << " states at " << t.nested_points
         << " points of the next run; " << t.moved_states << " states again after a restore or remount; diary of "
         << lines << " lines; runs that lost a line: " << t.lines_lost << ", that doubled one: " << t.lines_doubled
         << ", that needed a step by hand: " << t.hand_steps << ", that changed another file: " << t.others_changed
         << "; runs that ended with their work not on the disks: " << t.not_on_disk
         << "; runs that failed, their drives not as they were: " << t.not_undone << "\n";
    std::cout << line.str();
    if (const char* path = std::getenv("VANTEL_FAULT_SUMMARY"); path != nullptr)
        std::ofstream(path, std::ios::app) << line.str();
}

void CrashStateTest::explore(const char* what) {
    const int shard = GetParam();
    arrange();
    fs_trace ref0;
    std::string error;
    ASSERT_TRUE(record(nullptr, 0, &ref0, &error)) << error;
    ASSERT_GT(ref0.ops.size(), 10u);
    tally t;
    std::size_t explored = 0;
    const auto faults = [&] {
        return t.lines_lost + t.lines_doubled + t.hand_steps + t.others_changed + t.not_on_disk + t.not_undone;
    };
    for (std::size_t p = 0; p <= ref0.ops.size() && !(first_fault_ends() && faults() > 0); ++p) {
        if (static_cast<int>(p % shards) != shard || !in_slice(p / shards)) continue;
        ++t.points;
        for (std::size_t s = 0;; ++s) {
            fs_trace trace;
            std::vector<crash_state> states;
            ASSERT_TRUE(reach({{p, s}}, {&ref0}, &trace, &states, &error)) << error;
            if (s >= states.size()) break;
            ++t.states;
            const std::size_t nth = explored++;
            const std::string where = "the state " + states[s].label + " at op " + std::to_string(p) +
                                      (p < ref0.ops.size() ? " (" + ref0.ops[p].describe() + ")" : " (the end)");
            judge(where, t, p == ref0.ops.size());
            // Every fourth state is tried again after a restore or a
            // remount of A:, of C: and of both in turn: numbers that the
            // run's record holds no longer name its files.
            if (full_exploration() || nth % 4 == 1) {
                const unsigned which = 1u + static_cast<unsigned>((nth / 4) % 3);
                ASSERT_TRUE(reach({{p, s}}, {&ref0}, &trace, &states, &error)) << error;
                move_drives(which);
                if (HasFatalFailure()) return;
                ++t.moved_states;
                judge(where + ", then " + (which == 1 ? "A:" : which == 2 ? "C:" : "A: and C:") +
                          " restored onto fresh files",
                      t, p == ref0.ops.size());
                unmove_drives();
            }
            // (A run that fails stops early, before most of its work: the
            // undo that follows each of its states is explored.)
            if (full_exploration() || blocked || nth % 5 == 0) explore_next_run({p, s}, ref0, t);
        }
    }
    report(what, shard, t, model.lines.size());
    EXPECT_EQ(faults(), 0);
}

TEST_P(CrashStateTest, NoStateAfterAPowerCutLosesALine) { explore(""); }

// A run that fails midway, at the new diary once the archives are written
// (a folder stands at its name), and is undone: its undo is explored as
// well.
TEST_P(CrashStateTest, NoStateAfterAPowerCutInARunThatFailsLosesALine) {
    blocked = true;
    explore(" in a run that fails");
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashStateTest, ::testing::Range(0, shards));

}  // namespace
