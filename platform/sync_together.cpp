// Many files and folders forced to the disk at once. A flush waits for the
// disk; flushes made one after another wait once each, while flushes in
// flight together are taken by the disk (and the file system's journal) in
// one go. So every target is opened first, in the calling thread, and then
// flushed from threads of their own while the calling thread waits, each
// thread with its share fixed beforehand. The calling thread flushes the
// first folder of the targets itself (or the one flush there is, or what a
// thread could not be started for). So every thread makes the same calls
// from one run to the next, however the threads are scheduled: a run
// stopped at a thread's n-th call of a kind (as the tests stop one, with
// strace) stops at the same point.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <thread>

#include "platform/dos.h"
#include "drive.h"
#include "host.h"

namespace dos {
namespace {

// Flushes in flight at once, at most, each in a thread of its own.
constexpr std::size_t most_in_flight = 256;

// Targets held open at once, at most: a quarter of the process's limit when
// that is lower, so that the files the program holds open meanwhile, and
// those the flushes need, still fit.
constexpr std::size_t most_open = 1024;

std::size_t open_at_once() {
    const std::size_t limit = host::open_file_limit();
    if (limit == 0 || limit / 4 >= most_open) return most_open;
    return std::max<std::size_t>(limit / 4, 1);
}

// Opens what a flush of `t` needs: 0 with the handle (no_handle where the
// host has nothing to force), -1 when the target cannot be opened or is not
// the file its id names.
int open_target(const sync_target& t, host::handle* h) {
    *h = host::no_handle;
    if (t.dos_path == nullptr) return -1;
    char path[PATH_MAX];
    if (t.folder) {
        if (!detail::folder_path(t.dos_path, path, sizeof path)) return -1;
        return host::open_folder_to_sync(path, h);
    }
    if (!host_path(t.dos_path, false, path, sizeof path)) return -1;
    host::entry e;
    const host::handle opened = host::open_to_sync(path, &e);
    if (opened == host::no_handle) return -1;
    // The file the name gives now must be the one the caller wrote.
    if (t.id.kind != file_kind::regular || e.kind != file_kind::regular || e.device != t.id.device ||
        e.inode != t.id.inode) {
        host::close(opened);
        return -1;
    }
    *h = opened;
    return 0;
}

// Flushes the `n` open handles, up to most_in_flight at once; flushed[k]
// gets the answer for handles[k]: 0, or the failure's errno (-1 when it
// gave none), which each thread has of its own. The calling thread flushes handles[mine]
// itself meanwhile (none when `mine` is n).
int flush_one(host::handle h) {
    errno = 0;
    return host::sync(h) == 0 ? 0 : errno != 0 ? errno : -1;
}

void flush_all(const host::handle* handles, std::size_t n, std::size_t mine, int* flushed) {
    std::size_t others[most_open];
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (i != mine) others[m++] = i;
    // Thread k of `step` flushes the others k, k + step, ...: a share fixed
    // beforehand (one each, up to most_in_flight), so that each thread makes
    // the same calls however quickly the others start.
    const auto flush_share = [&](std::size_t k, std::size_t step) {
        for (std::size_t j = k; j < m; j += step) flushed[others[j]] = flush_one(handles[others[j]]);
    };
    // No more threads than flushes, and none for a single one that the
    // calling thread can make alone.
    const bool own = mine < n;
    std::thread helpers[most_in_flight];
    const std::size_t wanted = m > 1 || (own && m == 1) ? std::min(m, most_in_flight) : 0;
    std::size_t started = 0;
    try {
        for (; started < wanted; ++started) helpers[started] = std::thread(flush_share, started, wanted);
    } catch (const std::exception&) {
        // No more threads to be had.
    }
    if (own) flushed[mine] = flush_one(handles[mine]);
    // What no thread makes, the calling thread does: the single flush, or
    // the shares of the threads that could not be started.
    if (wanted == 0) flush_share(0, 1);
    for (std::size_t k = started; k < wanted; ++k) flush_share(k, wanted);
    for (std::size_t k = 0; k < started; ++k) helpers[k].join();
}

}  // namespace

int sync_together(const sync_target* targets, std::size_t n, int* results) {
    const std::size_t chunk = open_at_once();
    host::handle handles[most_open];
    std::size_t target_of[most_open];
    int flushed[most_open];
    bool ok = true;
    int first_error = 0;  // the first failed flush's, for the caller's message
    for (std::size_t from = 0; from < n; from += chunk) {
        const std::size_t to = std::min(n, from + chunk);
        std::size_t open = 0;
        std::size_t first_folder = most_open;
        for (std::size_t i = from; i < to; ++i) {
            host::handle h = host::no_handle;
            const int opened = open_target(targets[i], &h);
            if (results != nullptr) results[i] = opened;
            if (opened != 0) {
                ok = false;
            } else if (h != host::no_handle) {
                if (targets[i].folder && first_folder == most_open) first_folder = open;
                target_of[open] = i;
                handles[open++] = h;
            }
        }
        // The first folder is the calling thread's own flush: a count of its
        // calls (a fault injected at its n-th) finds it in the same place
        // from one run to the next, and one in each flush of many.
        flush_all(handles, open, first_folder < open ? first_folder : open, flushed);
        for (std::size_t k = 0; k < open; ++k) {
            if (flushed[k] != 0) ok = false;
            if (flushed[k] > 0 && first_error == 0) first_error = flushed[k];
            if (results != nullptr) results[target_of[k]] = flushed[k] == 0 ? 0 : -1;
            // Closed only to let go of it: what counts was the flush.
            host::close(handles[k]);
        }
    }
    if (first_error != 0) errno = first_error;
    return ok ? 0 : -1;
}

}  // namespace dos
