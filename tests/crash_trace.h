// What a run did to the disks, as its system calls say (strace's log), and
// the states the disks can be found in after a power cut at a point of it.
//
// The persistence model: an operation is on the disk once a sync that
// covers it has returned: fsync or fdatasync of a file for that file's
// bytes and size, fsync of a folder for the names created, renamed or
// removed in it, syncfs or sync for everything on the disk; each of them
// for what was made before it was called, not for what another thread made
// while it was in flight. Anything else may be lost, in any order and in
// part; sync_file_range makes nothing durable. Each drive is a disk of its
// own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantel_test {

struct fs_op {
    enum class kind { create, write, truncate, rename, unlink, link, file_sync, folder_sync, disk_sync };
    kind what = kind::create;
    int disk = -1;           // the disk it is on
    int file = -1;           // the file it concerns (for a name, the file named)
    std::string name;        // create, unlink: the name; rename, link: the old name
    std::string to;          // rename, link: the new name
    std::string folder;      // folder_sync: the folder
    std::int64_t offset = 0; // write: where it starts; truncate: the new length
    std::string bytes;       // write: what it wrote
    std::string call;        // the system call, and how many calls of that
    int nth = 0;             // name its thread had made by this one (1 first)
    int thread = 0;          // the thread that made it: 0 the run's first, then in the order they first call
    std::size_t covers = 0;  // a sync: it covers the ops before this one, those made before it was called
    // The first thread's last call after the op before this one, of another
    // name, that changed nothing on the drives (and how many calls of that
    // name the thread had made by it): a stop there leaves the same ops
    // made as a stop at this one. Empty when there is none.
    std::string call_before;
    int nth_before = 0;
    std::string describe() const;
};

// A write to a file of the drives' that failed: nothing of it is in the ops.
struct failed_write {
    std::size_t at = 0;      // the ops made before it
    int file = -1;
    std::string call;        // the call, and how many calls of that name
    int nth = 0;             // its thread had made by this one
    int thread = 0;
    std::string error;       // the error strace gives: "ENOSPC"
    bool injected = false;   // strace made it fail
};

struct fs_trace {
    std::vector<std::filesystem::path> disks;   // each disk's root folder
    std::map<std::string, int> names_before;    // host path -> file, before the run
    std::vector<std::string> bytes_before;      // by file, for those there before
    std::vector<fs_op> ops;                     // in the order they were made
    std::map<std::string, int> names_now;       // host path -> file, at the trace's end
    std::map<int, std::string> kept;            // file -> the keeper's link to it
    std::set<std::string> calls_of_threads;     // the calls that threads other than the first made
    std::vector<failed_write> failed_writes;    // in the order they were made
    int files = 0;                              // files known, numbered 0 to files-1
};

// The regular files under each of `disks`, by host path, with their bytes.
std::map<std::string, std::string> scan_disks(const std::vector<std::filesystem::path>& disks);

// The same files, each with its device and inode, so that two names of one
// file are told as one.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> identify_disks(
    const std::vector<std::filesystem::path>& disks);

// Reads strace's log (-f -xx: one process, and the threads that share its
// descriptors; or, without pids, a single thread) of a run that started on
// the files `before` (from scan_disks), whose identities were `ids`
// (identify_disks). A call takes effect where its result is written, so
// that a sync split across two lines by another thread's counts from its
// second; a call that never returned ("= ?") is left out. Other threads'
// syncs in flight together (with no call of the first thread's between
// them but those that start threads) are given in one order, whichever
// returned first, so that a run recorded twice reads the same. The links
// that the keeper made into `keep_dir` are noted in `kept`. False, with
// what it could not follow, on a line it cannot read or a call that the
// model does not know how to read (a call resumed that never started, a
// process of its own).
bool read_trace(const std::string& log_path, const std::vector<std::filesystem::path>& disks,
                const std::map<std::string, std::string>& before,
                const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& ids,
                const std::filesystem::path& keep_dir, fs_trace* trace, std::string* error);

// The disks' names and the bytes of each file, as a set of operations
// leaves them.
struct disk_image {
    std::map<std::string, int> names;    // host path -> file
    std::map<int, std::string> bytes;    // file -> bytes
    bool operator==(const disk_image&) const = default;
};

// The files as they stand when the operations with take[i] were made:
// take[i] < 0 leaves op i out, take[i] == whole makes it, and for a write a
// length in between keeps only its first take[i] bytes.
inline constexpr std::int64_t whole = INT64_MAX;
disk_image replay(const fs_trace& trace, const std::vector<std::int64_t>& take);

// Which operations a sync had covered by the end of the trace.
std::vector<bool> durable_ops(const fs_trace& trace);

struct crash_state {
    std::string label;
    std::vector<std::int64_t> take;
};

// The states the disks can be in after a power cut at the end of `trace`:
// the kill (everything made, as the page cache keeps it); both disks with
// what was synced alone; and for each disk, the other holding everything:
// what was synced, that plus each unsynced operation alone, everything made
// but one unsynced operation, what was synced plus each prefix of the
// unsynced operations in order, and an unsynced write kept in part, cut at a
// 512-byte boundary of the file. States that give the same files are given
// once.
std::vector<crash_state> crash_states(const fs_trace& trace);

}  // namespace vantel_test
