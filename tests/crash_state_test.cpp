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
// drives restored onto fresh files, as a restore or a remount leaves them,
// and with the next runs in another boot.
// Runs with the diary application writing to the diary during them (the
// keeper plays it) are explored from its last write on: each entry that
// was on the disk stands once in the diary, and none ever twice. So are a
// run that fails at its new diary, and the finishes that an editor's save
// or a commit without VANTEL.OLD call for.
//
// The points are shared out among the shards, which run side by side.
// VANTEL_CRASH_FULL=1 explores a crash during the next run after every
// state, at every point of it and in every state; by default it is
// explored after a sample of the states (next_run_every and the others),
// in up to eight states at each of the points where the most is unsynced
// (just before each folder sync, and its end) and at three more spread
// over it.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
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

// By default, a crash during the next run is explored after every n-th
// state judged: of a whole run; of a run with the diary application
// writing, whose states are much like those of the run without it; and of
// a run that fails, whose next run undoes it and fails and undoes itself
// again.
constexpr std::size_t next_run_every = 5;
constexpr std::size_t next_run_every_with_writer = 10;
constexpr std::size_t next_run_every_failing = 15;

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
    int writer_points = 0;  // of the states and points, those of runs with a writer
    int writer_states = 0;
    int nested_points = 0;
    int nested_states = 0;
    int moved_states = 0;  // states tried again with the drives restored onto fresh files
    int rebooted_states = 0;  // states tried again with the next runs in another boot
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
    bool editor_saves = false;  // then an editor saves the diary anew, with an entry (editor_entry)
};

// How the runs of a record are made.
struct run_setup {
    // The first thread's write that fails with ENOSPC, by its count among
    // that thread's writes (strace's when=); 0 for none.
    int fault = 0;
    // The diary application's writes during the run, for the keeper.
    std::vector<std::string> writer_env;
};

// A run recorded whole, and how the runs stopped in it are made.
struct reference {
    fs_trace trace;
    run_setup setup;
    file_map a_end, c_end;  // for a run with a writer: the drives as the run left them, run whole
};

// An entry that the diary application appended during a run, and whether
// the state holds it whole: then the runs keep it exactly once, in the
// diary; otherwise they may lose it (or keep what of it was written), but
// never keep it twice.
struct entry_written {
    std::string bytes;
    bool on_disk = false;
};

// What a state is judged by besides the diary's lines.
struct state_facts {
    // After the end of the recorded run: what it left must stand on the
    // disks as they are.
    bool ended = false;
    const file_map* a_end = nullptr;
    const file_map* c_end = nullptr;
    std::vector<entry_written> entries;
};

// The diary application writing to the diary during a run: through a
// handle on the old file (opened after the commit, as a run refuses a
// diary open before it), or by the diary's name; and at which of the run's
// calls (tests/keep_links.cpp): just before its last look, before the
// rename of VANTEL.NEW over the diary, and before the carry (with an entry
// at the rename, so that there is one).
struct writer_case {
    const char* how;
    bool at_look;
    bool at_rename;
    bool at_carry;
};
constexpr writer_case writer_cases[] = {
    {"handle", true, false, false}, {"name", true, false, false},  {"handle", false, true, false},
    {"name", false, true, false},   {"handle", false, true, true}, {"name", false, true, true},
};

// Where each moment's entry is written, in the messages.
const char* const moment_names[] = {"its last look", "its rename", "its carry"};
const char* const moment_vars[] = {"VANTEL_WRITE_AT_LOOK", "VANTEL_WRITE_AT_RENAME", "VANTEL_WRITE_AT_CARRY"};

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
    }

    std::vector<fs::path> disks() const { return {drive_a, drive_c}; }

    // A run under the recorder, its threads followed, with the keeper
    // preloaded, made as `setup` says; stopped at the `nth` call of `call`
    // in its first thread when one is given. (strace keeps one rule for a
    // call: a stop at a write before the fault is all there is of them;
    // record() makes a stop after it elsewhere.)
    run_result recorded(const fs::path& log, const std::string& call, int nth, const run_setup& setup) {
        strace_command recorder = strace_command().log(log.string()).whole_strings().trace(traced_calls);
        if (setup.fault > 0 && !(call == "write" && nth < setup.fault))
            recorder.inject("write", "error=ENOSPC", setup.fault);
        if (!call.empty()) recorder.inject(call, "signal=KILL", nth);
        std::vector<std::string> argv = recorder.argv();
        argv.push_back(vantel_binary());
        argv.push_back("-q");
        std::vector<std::string> env = {"LD_PRELOAD=" + std::string(VANTEL_KEEP_LINKS),
                                        "VANTEL_KEEP_LINKS=" + keep.string()};
        env.insert(env.end(), setup.writer_env.begin(), setup.writer_env.end());
        return run(argv, root, env);
    }

    // Records a run from the files as they stand, stopped before its
    // operation `point` of `ref`, made as `ref` was; or whole, made as
    // `whole` says, when there is no `ref`.
    //
    // strace counts the calls for a stop in each thread apart, and stops
    // the run at the n-th call of a name in any thread: a stop is made at a
    // call of the run's first thread, of a name that no other thread makes.
    // Before an operation of another thread (a flush among several in
    // flight), or the first thread's own call of such a name, the run is
    // stopped at the next call that can be counted on; the operations in
    // between must be syncs, which are then left out of the record: they
    // had not returned. A write after the fault (which takes strace's rule
    // for writes) is stopped at the call before it that made no operation.
    bool record(const reference* ref, std::size_t point, fs_trace* trace, std::string* error,
                const run_setup& whole = {}) {
        const auto before = scan_disks(disks());
        const auto ids = identify_disks(disks());
        const fs::path log = root / "run.log";
        std::string call;
        int nth = 0;
        std::size_t stop = point;
        const run_setup& setup = ref != nullptr ? ref->setup : whole;
        if (ref != nullptr) {
            const fs_trace& t = ref->trace;
            if (setup.fault > 0 && t.calls_of_threads.count("write") != 0) {
                *error = "another thread writes: a fault at the first thread's write can't be counted on";
                return false;
            }
            while (stop < t.ops.size() && (t.ops[stop].thread != 0 || t.calls_of_threads.count(t.ops[stop].call) != 0))
                ++stop;
            if (stop < t.ops.size()) {
                const fs_op& op = t.ops[stop];
                call = op.call;
                nth = op.nth;
                if (setup.fault > 0 && call == "write" && nth > setup.fault) {
                    if (op.call_before.empty() || t.calls_of_threads.count(op.call_before) != 0) {
                        *error = "no call to stop at before op " + std::to_string(stop) + ", after the fault";
                        return false;
                    }
                    call = op.call_before;
                    nth = op.nth_before;
                }
            }
        }
        const run_result r = recorded(log, call, nth, setup);
        const bool read = read_trace(log.string(), disks(), before, ids, keep, trace, error);
        fs::remove(log);
        if (!read) return false;
        if (ref == nullptr) return true;
        const std::size_t want = std::min(point, ref->trace.ops.size());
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
    bool reach(const std::vector<step>& path, const std::vector<const reference*>& refs, fs_trace* trace,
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
            if (path[k].editor_saves) save_as_editor();
        }
        return true;
    }

    // Whether the diary in `c` holds the kept lines and, after them, each
    // of `entries` that was on the disk once and each other at most once, in
    // any order; and at its end perhaps the first bytes of one that was not
    // whole on the disk (a write torn by the power cut).
    bool diary_as_kept(const file_map& c, const std::vector<entry_written>& entries) const {
        const auto it = c.find("SYSTEM/DIARY.DRY");
        if (it == c.end() || it->second.size() < model.kept.size() ||
            it->second.compare(0, model.kept.size(), model.kept) != 0)
            return false;
        std::string rest = it->second.substr(model.kept.size());
        std::vector<bool> found(entries.size(), false);
        for (bool more = true; more && !rest.empty();) {
            more = false;
            for (std::size_t i = 0; i < entries.size() && !more; ++i) {
                if (found[i] || rest.rfind(entries[i].bytes, 0) != 0) continue;
                found[i] = more = true;
                rest.erase(0, entries[i].bytes.size());
            }
        }
        bool torn = rest.empty();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].on_disk && !found[i]) return false;
            if (!found[i] && !entries[i].on_disk && entries[i].bytes.rfind(rest, 0) == 0) torn = true;
        }
        return torn;
    }

    // Whether the drives hold what the runs must end with: every archive
    // written, and beside the diary nothing but what was there before the
    // first run; the diary as diary_as_kept says (in the runs that fail,
    // as it was before the first run).
    bool drives_as_ended(const file_map& a, const file_map& c, const std::vector<entry_written>& entries,
                         bool failing) const {
        if (failing) return a == a_before && c == c_unrun;
        file_map beside = c;
        beside.erase("SYSTEM/DIARY.DRY");
        return a == a_after && beside == c_before && diary_as_kept(c, entries);
    }

    // The command of an unrecorded run that fails as the recorded ones
    // do: every write to the new diary fails, the disk full.
    std::vector<std::string> failing_run() const {
        std::vector<std::string> argv = strace_command()
                                            .log_discarded()
                                            .on_path(fs::weakly_canonical(new_diary()))
                                            .trace("write")
                                            .inject("write", "error=ENOSPC")
                                            .argv();
        argv.push_back(vantel_binary());
        argv.push_back("-q");
        return argv;
    }

    // The next run and one more, and what they left. A state after the end
    // of the recorded run (`facts.ended`) must already be what that run
    // leaves, with nothing left for the next run to do: what it left when
    // it ran whole (`facts.a_end`, `facts.c_end`, when given), or else the
    // end of the job.
    //
    // In the runs that fail, every run fails at its first write to the new
    // diary, once it has written the archives, and is undone: after one, the
    // drives must be as they were before the first run. The next run must
    // fail the same way, from any state; then the fault is taken away and
    // the two runs must end the job.
    void judge(const std::string& where, tally& t, const state_facts& facts = {}) {
        if (facts.ended) {
            const file_map a_now = files_under(drive_a);
            const file_map c_now = files_under(drive_c);
            const bool right = facts.a_end != nullptr ? a_now == *facts.a_end && c_now == *facts.c_end
                                                      : drives_as_ended(a_now, c_now, facts.entries, blocked);
            const file_map& a_want = facts.a_end != nullptr ? *facts.a_end : blocked ? a_before : a_after;
            const file_map& c_want = facts.c_end != nullptr ? *facts.c_end : blocked ? c_unrun : c_after;
            if (!right) {
                ++t.not_on_disk;
                if (++t.shown <= 3)
                    ADD_FAILURE() << where << "\na run that ended left this on the disks:\nA:\n"
                                  << same_files(a_now, a_want).message() << "\nC:\n"
                                  << same_files(c_now, c_want).message();
            }
        }
        if (blocked) {
            const run_result failed = run(failing_run(), root, next_env);
            if (files_under(drive_a) != a_before || files_under(drive_c) != c_unrun || failed.status != 1) {
                ++t.not_undone;
                if (++t.shown <= 3)
                    ADD_FAILURE() << where << "\na run that failed (status " << failed.status << ") left:\n"
                                  << failed.out << failed.err << "A:\n"
                                  << same_files(files_under(drive_a), a_before).message() << "\nC:\n"
                                  << same_files(files_under(drive_c), c_unrun).message();
            }
        }
        const run_result next = run({vantel_binary(), "-q"}, root, next_env);
        const run_result more = run({vantel_binary(), "-q"}, root, next_env);
        const file_map a = files_under(drive_a);
        const file_map c = files_under(drive_c);
        const bool outside_kept = read_file(outside) == "a file outside the drives\n";
        if (drives_as_ended(a, c, facts.entries, false) && outside_kept && more.status == 0) return;
        // Which fault it is: a line of the diary, or an entry that was on
        // the disk, found nowhere; one found twice; a file not the run's own
        // changed; or a state the runs could not end alone. A line stands
        // where a user looks for it: in the diary or an archive, not in a
        // file the run left of its own.
        std::string everything;
        std::string standing;
        for (const auto& files : {a, c}) {
            for (const auto& [name, bytes] : files) {
                everything += bytes;
                const std::string base = fs::path(name).filename().string();
                if (base.rfind("VANTEL.", 0) != 0 && base != "NDIARY.TMP") standing += bytes;
            }
        }
        const auto twice = [&](const std::string& bytes) {
            const std::size_t first = standing.find(bytes);
            return first != std::string::npos && standing.find(bytes, first + 1) != std::string::npos;
        };
        bool lost = false;
        bool doubled = false;
        for (const std::string& line : model.lines) {
            const std::string bytes = crlf(line);
            if (everything.find(bytes) == std::string::npos) lost = true;
            else if (bytes.back() == '\n' && twice(bytes)) doubled = true;
        }
        for (const entry_written& e : facts.entries) {
            if (e.on_disk && everything.find(e.bytes) == std::string::npos) lost = true;
            else if (twice(e.bytes)) doubled = true;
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
        std::string written;
        for (const entry_written& e : facts.entries)
            written += "an entry " + std::string(e.on_disk ? "on the disk" : "not whole on the disk") + ": " +
                       escaped(e.bytes) + "\n";
        if (!written.empty()) written += "(wanted below: the diary's kept lines, to be followed by these)\n";
        ADD_FAILURE() << where << "\n"
                      << (lost      ? "a line lost"
                          : doubled ? "a line doubled"
                          : others  ? "a file not the run's own changed"
                                    : "needs a step by hand")
                      << "\n"
                      << written << "next run (status " << next.status << "):\n"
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

    // Records in `ref` a whole run from the files that `put` puts on the
    // drives, made with `writer_env`. In the runs that fail, its first
    // write to the new diary fails: which write of the run's that is, a
    // run without the fault shows first, from the same files.
    bool record_reference(const std::function<bool(std::string*)>& put, const std::vector<std::string>& writer_env,
                          reference* ref, std::string* error) {
        ref->setup.writer_env = writer_env;
        if (!put(error)) return false;
        if (blocked) {
            fs_trace sound;
            if (!record(nullptr, 0, &sound, error, ref->setup)) return false;
            ref->setup.fault = first_new_diary_write(sound);
            if (ref->setup.fault == 0) {
                *error = "a run without the fault writes no new diary";
                return false;
            }
            if (!put(error)) return false;
        }
        return record(nullptr, 0, &ref->trace, error, ref->setup);
    }

    // The first thread's first write to the new diary, by its count among
    // that thread's writes; 0 when there is none.
    int first_new_diary_write(const fs_trace& trace) const {
        std::set<int> made;
        for (const fs_op& op : trace.ops) {
            if (op.what == fs_op::kind::create && op.name == new_diary().string()) made.insert(op.file);
            if (op.what == fs_op::kind::write && made.count(op.file) != 0)
                return op.thread == 0 && op.call == "write" ? op.nth : 0;
        }
        return 0;
    }

    // The diary application writing during a next run: its runs' setting,
    // and the entries it writes there.
    struct next_writer {
        std::vector<std::string> env;
        std::vector<std::string> entries;
    };

    // A crash during the run that follows the state that `parent` reaches
    // (from the record `ref0`, with `entries` as that state holds them),
    // made with `writer`; `who` says who wrote what.
    void explore_next_run(const step& parent, const reference& ref0, const std::vector<entry_written>& entries,
                          const std::string& who, tally& t, const next_writer& writer = {}) {
        reference ref1;
        std::vector<crash_state> states;
        std::string error;
        const auto put = [&](std::string* e) {
            fs_trace parent_trace;
            return reach({parent}, {&ref0}, &parent_trace, &states, e);
        };
        ASSERT_TRUE(record_reference(put, writer.env, &ref1, &error)) << who << error;
        std::vector<std::size_t> writes;
        for (const std::string& e : writer.entries) {
            writes.push_back(first_write_of(ref1.trace, e));
            ASSERT_LT(writes.back(), ref1.trace.ops.size()) << who << "the entry was never written";
        }
        const bool with_writer = !entries.empty() || !writes.empty();
        const bool full = full_exploration();
        for (std::size_t q : points_of(ref1.trace, full)) {
            ++t.nested_points;
            if (with_writer) ++t.writer_points;
            for (std::size_t s = 0;; ++s) {
                if (!full && s >= 8) break;
                fs_trace trace;
                ASSERT_TRUE(reach({parent, {q, s}}, {&ref0, &ref1}, &trace, &states, &error)) << error;
                if (s >= states.size()) break;
                ++t.nested_states;
                if (with_writer) ++t.writer_states;
                state_facts facts;
                facts.ended = q == ref1.trace.ops.size();
                facts.entries = entries;
                for (std::size_t k = 0; k < writes.size(); ++k)
                    facts.entries.push_back({writer.entries[k], writes[k] < q && states[s].take[writes[k]] == whole});
                judge(who + "after the state " + states[s].label + " at op " + std::to_string(q) +
                          " of the next run, from state " + std::to_string(parent.state) + " at op " +
                          std::to_string(parent.point),
                      t, facts);
            }
        }
    }

    // The op of `trace` that first writes `bytes`: the size of its ops when
    // none does.
    static std::size_t first_write_of(const fs_trace& trace, const std::string& bytes) {
        std::size_t i = 0;
        while (i < trace.ops.size() && !(trace.ops[i].what == fs_op::kind::write && trace.ops[i].bytes == bytes)) ++i;
        return i;
    }

    // The first state of `ref`, by point and then by state, whose files
    // `fits` takes: its step, and its label in `label`; none when no state
    // fits. (Worked out from the record alone: a run stopped at the point
    // gives the same states.)
    static std::optional<step> first_state(const reference& ref, const std::function<bool(const disk_image&)>& fits,
                                           std::string* label) {
        for (std::size_t p = 0; p <= ref.trace.ops.size(); ++p) {
            fs_trace prefix = ref.trace;
            prefix.ops.resize(p);
            const std::vector<crash_state> states = crash_states(prefix);
            for (std::size_t s = 0; s < states.size(); ++s) {
                if (!fits(replay(prefix, states[s].take))) continue;
                *label = states[s].label;
                return step{p, s};
            }
        }
        return std::nullopt;
    }

    // The environment of a run with the diary application writing, `how`
    // ("handle" or "name"), the entries `at` the moments (moment_vars)
    // that name them.
    std::vector<std::string> writer_env(const char* how, const std::map<int, std::string>& at) const {
        std::vector<std::string> env = {"VANTEL_DIARY_WRITER=" + std::string(how),
                                        "VANTEL_DIARY_FILE=" + diary.string()};
        for (const auto& [moment, bytes] : at) env.push_back(std::string(moment_vars[moment]) + "=" + bytes);
        return env;
    }

    // An entry of this month, written by `who`: the diary keeps it,
    // whichever run splits it.
    static std::string entry_by(const std::string& who) {
        return crlf("\n" + date_line(25, months_back(0)) + "an entry written " + who + "\n");
    }

    // The entry of an editor's save (save_as_editor).
    static std::string editor_entry() { return entry_by("by an editor, saved anew"); }

    // An editor saves the diary anew, as an editor does: its text, with an
    // entry appended, in a file of its own, renamed over the diary.
    void save_as_editor() {
        const fs::path copy = drive_c / "SYSTEM" / "DIARY.BAK";
        write_file(copy, read_file(diary) + editor_entry());
        fs::rename(copy, diary);
    }

    // The states at the points of `ref` from `from` on that fall to this
    // shard (`slot` counts the points of every record in turn), each
    // judged; `writes` are the ops of `ref` that append the entries
    // `entries` to the diary, in the order written, and `who` says who
    // wrote them.
    void explore_points(const reference& ref, std::size_t from, const std::vector<std::size_t>& writes,
                        const std::vector<std::string>& entries, const std::string& who, tally& t, std::size_t& slot,
                        std::size_t& explored);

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

    // The new diary's name, whose first write fails in the runs that fail
    // (`blocked`): once the run has written every archive.
    fs::path new_diary() const { return drive_c / "SYSTEM" / "VANTEL.NEW"; }

    // The next runs as after a reboot: another boot id (tests/fake_boot.cpp)
    // than the one the recorded run was made in, while `rebooted`.
    void reboot(bool rebooted) {
        next_env.clear();
        if (!rebooted) return;
        next_env.push_back("LD_PRELOAD=" + std::string(VANTEL_FAKE_BOOT));
        next_env.push_back("VANTEL_TEST_BOOT_ID=00000000-0000-4000-8000-000000000001");
    }

    fs::path disk, keep, staging, outside;
    std::vector<std::string> next_env;  // of the runs that judge() starts
    std::vector<fs::path> moved;  // the drives that move_drives mounted afresh
    bool mounted = false;
    bool blocked = false;
    std::string diary_text;
    file_map a_before, c_before, a_after, c_after;
    file_map c_unrun;  // drive C: before any run
    run_model model;
};

int faults(const tally& t) {
    return t.lines_lost + t.lines_doubled + t.hand_steps + t.others_changed + t.not_on_disk + t.not_undone;
}

void report(const char* what, int shard, const tally& t, std::size_t lines) {
    std::ostringstream line;
    line << "power cuts (crash states)" << what << ", shard " << shard + 1 << " of " << shards << ": " << t.states
         << " states at " << t.points << " points, and " << t.nested_states << " states at " << t.nested_points
         << " points of the next run; " << t.writer_states << " states with a writer, at " << t.writer_points
         << " points; " << t.moved_states << " states again after a restore or remount; " << t.rebooted_states
         << " with the next runs after a reboot; diary of " << lines
         << " lines; runs that lost a line: " << t.lines_lost << ", that doubled one: " << t.lines_doubled
         << ", that needed a step by hand: " << t.hand_steps << ", that changed another file: " << t.others_changed
         << "; runs that ended with their work not on the disks: " << t.not_on_disk
         << "; runs that failed, their drives not as they were: " << t.not_undone << "\n";
    std::cout << line.str();
    if (const char* path = std::getenv("VANTEL_FAULT_SUMMARY"); path != nullptr)
        std::ofstream(path, std::ios::app) << line.str();
}

// Whether two records made the same operations, in the same order, on the
// same files and names, with the diary application's entries (`entries`)
// written at the same places: their states are the same but for the bytes
// that each run makes its own (its id, its key, the numbers it records).
bool same_ops(const fs_trace& a, const fs_trace& b, const std::vector<std::string>& entries) {
    const auto entry = [&](const fs_op& op) {
        return op.what != fs_op::kind::write ? -1
                                             : static_cast<int>(std::find(entries.begin(), entries.end(), op.bytes) -
                                                                entries.begin());
    };
    const auto key = [&](const fs_op& op) {
        return std::make_tuple(op.what, op.disk, op.file, op.name, op.to, op.folder, entry(op));
    };
    return std::equal(a.ops.begin(), a.ops.end(), b.ops.begin(), b.ops.end(),
                      [&](const fs_op& x, const fs_op& y) { return key(x) == key(y); });
}

void CrashStateTest::explore_points(const reference& ref, std::size_t from, const std::vector<std::size_t>& writes,
                                    const std::vector<std::string>& entries, const std::string& who, tally& t,
                                    std::size_t& slot, std::size_t& explored) {
    const int shard = GetParam();
    const std::size_t end = ref.trace.ops.size();
    std::string error;
    for (std::size_t p = from; p <= end && !(first_fault_ends() && faults(t) > 0); ++p) {
        const std::size_t mine = slot++;
        if (static_cast<int>(mine % shards) != shard || !in_slice(mine / shards)) continue;
        ++t.points;
        if (!writes.empty()) ++t.writer_points;
        for (std::size_t s = 0;; ++s) {
            fs_trace trace;
            std::vector<crash_state> states;
            ASSERT_TRUE(reach({{p, s}}, {&ref}, &trace, &states, &error)) << error;
            if (s >= states.size()) break;
            ++t.states;
            if (!writes.empty()) ++t.writer_states;
            const std::size_t nth = explored++;
            state_facts facts;
            facts.ended = p == end;
            if (!writes.empty()) {
                facts.a_end = &ref.a_end;
                facts.c_end = &ref.c_end;
            }
            for (std::size_t k = 0; k < writes.size(); ++k)
                facts.entries.push_back({entries[k], states[s].take[writes[k]] == whole});
            const std::string where = who + "the state " + states[s].label + " at op " + std::to_string(p) +
                                      (p < end ? " (" + ref.trace.ops[p].describe() + ")" : " (the end)");
            judge(where, t, facts);
            // Every fourth state is tried again after a restore or a
            // remount of A:, of C: and of both in turn: numbers that the
            // run's record holds no longer name its files; every other one
            // of those with the next runs in another boot, as is another
            // fourth with the drives in place.
            if (full_exploration() || nth % 4 == 1) {
                const unsigned which = 1u + static_cast<unsigned>((nth / 4) % 3);
                const bool rebooted = (nth / 4) % 2 == 1;
                ASSERT_TRUE(reach({{p, s}}, {&ref}, &trace, &states, &error)) << error;
                move_drives(which);
                if (HasFatalFailure()) return;
                ++t.moved_states;
                if (rebooted) ++t.rebooted_states;
                reboot(rebooted);
                judge(where + ", then " + (which == 1 ? "A:" : which == 2 ? "C:" : "A: and C:") +
                          " restored onto fresh files" + (rebooted ? ", after a reboot" : ""),
                      t, facts);
                reboot(false);
                unmove_drives();
            }
            if (full_exploration() || nth % 4 == 3) {
                ASSERT_TRUE(reach({{p, s}}, {&ref}, &trace, &states, &error)) << error;
                ++t.rebooted_states;
                reboot(true);
                judge(where + ", then a reboot", t, facts);
                reboot(false);
            }
            // A crash during the next run, after a sample of the states.
            const std::size_t every = blocked ? next_run_every_failing
                                      : writes.empty() ? next_run_every
                                                       : next_run_every_with_writer;
            if (full_exploration() || nth % every == 0) explore_next_run({p, s}, ref, facts.entries, who, t);
            if (HasFatalFailure()) return;
        }
    }
}

void CrashStateTest::explore(const char* what) {
    const int shard = GetParam();
    tally t;
    std::size_t slot = 0;      // the points of every record, shared out among the shards in turn
    std::size_t explored = 0;  // the states judged, for the sample tried again or explored further
    std::string error;
    const auto arranged = [&](std::string*) {
        arrange();
        return true;
    };
    reference ref0;
    ASSERT_TRUE(record_reference(arranged, {}, &ref0, &error)) << error;
    ASSERT_GT(ref0.trace.ops.size(), 10u);
    if (blocked) {
        // It fails at its first write to the new diary, the disk full, once
        // it has written bytes to every archive that it writes.
        ASSERT_EQ(ref0.trace.failed_writes.size(), 1u);
        const failed_write& failed = ref0.trace.failed_writes[0];
        ASSERT_TRUE(failed.injected && failed.error == "ENOSPC" && failed.thread == 0 && failed.nth == ref0.setup.fault)
            << failed.call << " " << failed.nth << " " << failed.error;
        std::vector<std::int64_t> take(ref0.trace.ops.size(), -1);
        std::fill(take.begin(), take.begin() + static_cast<std::ptrdiff_t>(failed.at), whole);
        const disk_image then = replay(ref0.trace, take);
        ASSERT_EQ(then.names.count(new_diary().string()), 1u);
        ASSERT_EQ(then.names.at(new_diary().string()), failed.file);
        std::map<int, std::string> archive_of;
        for (const auto& [name, file] : then.names) {
            const fs::path path(name);
            if (path.parent_path() == drive_a && model.appended.count(path.filename().string()))
                archive_of[file] = path.filename().string();
        }
        std::map<std::string, std::size_t> written;
        for (std::size_t i = 0; i < failed.at; ++i) {
            const fs_op& op = ref0.trace.ops[i];
            if (op.what == fs_op::kind::write && archive_of.count(op.file))
                written[archive_of[op.file]] += op.bytes.size();
        }
        for (const auto& [name, bytes] : model.appended)
            EXPECT_GE(written[name], bytes.size()) << name << ": not all of its bytes written before the fault";
    }
    explore_points(ref0, 0, {}, {}, "", t, slot, explored);
    if (HasFatalFailure()) return;
    // The diary application writing during the run, each way. Its entries
    // are dated this month: the diary keeps them, whichever run splits it.
    // The points before a way's last write are those of a run without it,
    // or with its writes before that one alone, explored already; a way
    // whose writes come to the same operations as one before it (a handle
    // or the name, while both give the old file) gives the same states.
    std::vector<std::pair<fs_trace, std::vector<std::string>>> seen;
    for (const writer_case& w : writer_cases) {
        if (blocked) break;
        const bool at[] = {w.at_look, w.at_rename, w.at_carry};
        std::map<int, std::string> by_moment;
        std::vector<std::string> entries;
        std::string who = std::string("with entries appended ") +
                          (std::string(w.how) == "handle" ? "through a handle on the old file" : "by the diary's name");
        for (int m = 0; m < 3; ++m) {
            if (!at[m]) continue;
            entries.push_back(entry_by("at " + std::string(moment_names[m])));
            by_moment[m] = entries.back();
            who += std::string(entries.size() == 1 ? " at " : " and at ") + moment_names[m];
            ASSERT_EQ(model_run_today(crlf(diary_text) + entries.back()).kept, model.kept + entries.back());
        }
        reference ref;
        ASSERT_TRUE(record_reference(arranged, writer_env(w.how, by_moment), &ref, &error)) << who << ": " << error;
        ref.a_end = files_under(drive_a);
        ref.c_end = files_under(drive_c);
        // Each entry's write is the first of its bytes; the run kept each
        // once, in the diary (a run that took its commit back, in the old).
        std::vector<std::size_t> writes;
        for (const std::string& e : entries) {
            writes.push_back(first_write_of(ref.trace, e));
            ASSERT_LT(writes.back(), ref.trace.ops.size()) << who << ": the entry was never written";
            const std::string& left = ref.c_end["SYSTEM/DIARY.DRY"];
            const std::size_t first = left.find(e);
            ASSERT_TRUE(first != std::string::npos && left.find(e, first + 1) == std::string::npos)
                << who << ": the run that ran whole left the diary\n"
                << escaped(left);
        }
        ASSERT_TRUE(std::is_sorted(writes.begin(), writes.end())) << who;
        if (std::any_of(seen.begin(), seen.end(), [&](const auto& other) {
                return other.second == entries && same_ops(other.first, ref.trace, entries);
            }))
            continue;
        seen.emplace_back(ref.trace, entries);
        explore_points(ref, writes.back() + 1, writes, entries, who + ", ", t, slot, explored);
        if (HasFatalFailure()) return;
    }
    // Two finishes that no state of the run's own leads to with an entry to
    // keep, each explored from one state of the run: a commit that reached
    // the disk without the old diary's second name, which the finish makes
    // again, with the diary application appending (through a handle) at the
    // finish's rename; and a commit whose diary an editor saved anew, with
    // an entry, before the next run, which appends that entry to the new
    // diary before the rename.
    const auto committed = [&](const disk_image& img, bool old_kept) {
        const auto named = [&](const char* name) { return img.names.count((drive_c / "SYSTEM" / name).string()) != 0; };
        const auto record = img.names.find((drive_c / "SYSTEM" / "VANTEL.RUN").string());
        return record != img.names.end() && img.bytes.at(record->second).find("\ncommitted\r\n") != std::string::npos &&
               named("VANTEL.NEW") && named("VANTEL.OLD") == old_kept;
    };
    struct finish_case {
        const char* who;
        bool old_kept;
        bool editor;
    };
    constexpr finish_case finishes[] = {
        {"the finish of a commit without VANTEL.OLD, with an entry appended through a handle on the old file at its "
         "rename, ",
         false, false},
        {"the finish of a commit whose diary an editor saved anew, ", true, true},
    };
    for (const finish_case& f : finishes) {
        if (blocked) break;
        const std::size_t mine = slot++;
        if (static_cast<int>(mine % shards) != shard || !in_slice(mine / shards)) continue;
        std::string label;
        std::optional<step> parent =
            first_state(ref0, [&](const disk_image& img) { return committed(img, f.old_kept); }, &label);
        ASSERT_TRUE(parent.has_value()) << f.who << "no state of the run leads to it";
        parent->editor_saves = f.editor;
        fs_trace trace;
        std::vector<crash_state> states;
        ASSERT_TRUE(reach({*parent}, {&ref0}, &trace, &states, &error)) << error;
        ASSERT_EQ(states[parent->state].label, label);
        next_writer writer;
        std::vector<entry_written> entries;
        if (f.editor) {
            entries.push_back({editor_entry(), true});
        } else {
            writer.entries.push_back(entry_by("at " + std::string(moment_names[1])));
            writer.env = writer_env("handle", {{1, writer.entries.back()}});
        }
        explore_next_run(*parent, ref0, entries, f.who, t, writer);
        if (HasFatalFailure()) return;
    }
    report(what, shard, t, model.lines.size());
    EXPECT_EQ(faults(t), 0);
}

TEST_P(CrashStateTest, NoStateAfterAPowerCutLosesALine) { explore(""); }

// A run that fails midway, at its first write to the new diary (the disk
// full) once the archives are written, and is undone: its undo is explored
// as well.
TEST_P(CrashStateTest, NoStateAfterAPowerCutInARunThatFailsLosesALine) {
    blocked = true;
    explore(" in a run that fails");
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashStateTest, ::testing::Range(0, shards));

}  // namespace
