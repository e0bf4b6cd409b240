// Preloaded into a run that the crash-state explorer records: before the
// program removes a name (unlink) or replaces one (a rename over it), a
// hard link to the file at that name is made in the folder that
// VANTEL_KEEP_LINKS names ("k0", "k1", ... in turn). The file so keeps its
// device and inode after the run let go of it, and the explorer can put it
// back under its name in a state where the removal never reached the disk.
// The links show in the run's system-call trace, which is how the explorer
// tells which file each one holds. Nothing else of the call changes; and
// a file that keeps another name after the call is left alone, so that no
// link of the keeper's is ever seen by the program (which refuses, for one,
// a diary with a second name).
//
// It also plays the diary application, when VANTEL_DIARY_WRITER says how:
// an entry appended to the diary (VANTEL_DIARY_FILE, its host path) at a
// call of the run's, from the run's own process, so that the write shows in
// the run's trace among its own calls; each write is flushed (fsync), as
// the application's save would be, and so is on the disk once it returns.
//
//   VANTEL_DIARY_WRITER=handle   through a handle on the diary's file,
//                                opened at the first entry's moment, all
//                                of them after the commit (a run refuses a
//                                diary open before it, and lets go of its
//                                lease on it there), which holds the old
//                                file whatever is renamed over its name
//                                later; closed after its last entry
//   VANTEL_DIARY_WRITER=name     the diary opened by its name, appended
//                                to, closed
//
// and the bytes written, at each moment that has them:
//
//   VANTEL_WRITE_AT_LOOK    the run's last look: its first look at the
//                           diary's name (lstat) after its commit, the
//                           record renamed into place beside VANTEL.OLD
//   VANTEL_WRITE_AT_RENAME  just before VANTEL.NEW is renamed over the diary
//   VANTEL_WRITE_AT_CARRY   just before the run first opens the diary to
//                           append to it, after that rename: the carry

#include <dirent.h>
#include "tests/lease_refusal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned kept_count;

// The next definition of `name`, the C library's.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void keep(int dirfd, const char* path) {
    const char* folder = std::getenv("VANTEL_KEEP_LINKS");
    struct stat st;
    char target[4096];
    if (folder == nullptr || path == nullptr || fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_nlink > 1)
        return;
    const int n = std::snprintf(target, sizeof target, "%s/k%u", folder, kept_count++);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return;
    static_cast<void>(linkat(dirfd, path, AT_FDCWD, target, 0));
}

// The last part of a path.
const char* base(const char* path) {
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    return slash != nullptr ? slash + 1 : path != nullptr ? path : "";
}

bool named(const char* path, const char* name) { return std::strcmp(base(path), name) == 0; }

// The diary application.
int handle = -1;              // its handle on the old file
bool look_armed = false;      // the commit is in place: the next look at the diary is the last
bool diary_renamed = false;   // VANTEL.NEW is at the diary's name
bool looked = false;
bool carried = false;

const char* writer() { return std::getenv("VANTEL_DIARY_WRITER"); }

int real_open(const char* path, int flags) { return next<int (*)(const char*, int, ...)>("open")(path, flags); }

// The handle, opened on the file at the diary's name.
void open_handle() {
    const char* how = writer();
    const char* diary = std::getenv("VANTEL_DIARY_FILE");
    if (handle < 0 && how != nullptr && diary != nullptr && std::strcmp(how, "handle") == 0)
        handle = real_open(diary, O_WRONLY | O_APPEND);
}

// The entry that the moment's variable holds, appended and flushed.
void write_entry(const char* moment) {
    const char* how = writer();
    const char* diary = std::getenv("VANTEL_DIARY_FILE");
    const char* bytes = std::getenv(moment);
    if (how == nullptr || diary == nullptr || bytes == nullptr) return;
    const bool by_name = std::strcmp(how, "name") == 0;
    if (!by_name) open_handle();
    const int fd = by_name ? real_open(diary, O_WRONLY | O_APPEND) : handle;
    if (fd < 0) return;
    static_cast<void>(write(fd, bytes, std::strlen(bytes)));
    static_cast<void>(fsync(fd));
    // The application lets go of its handle after its last entry, as it
    // does when it is closed: a run deletes VANTEL.OLD only once no other
    // program holds it open, and waits for that.
    const char* const later[] = {"VANTEL_WRITE_AT_LOOK", "VANTEL_WRITE_AT_RENAME", "VANTEL_WRITE_AT_CARRY"};
    bool more = false;
    bool after = false;
    for (const char* m : later) {
        if (after && std::getenv(m) != nullptr) more = true;
        if (std::strcmp(m, moment) == 0) after = true;
    }
    if (by_name || !more) {
        close(fd);
        if (!by_name) handle = -1;
    }
}

// Before a look at `path`: the last look, once the commit is in place.
void looking_at(const char* path) {
    if (!look_armed || !named(path, "DIARY.DRY")) return;
    look_armed = false;
    looked = true;
    write_entry("VANTEL_WRITE_AT_LOOK");
}

// Before a rename of `from` over `to` (in `to_dir`), and after it when
// `done`, with its result.
void renaming(const char* from, int to_dir, const char* to, bool done, int result) {
    if (!done) {
        if (named(from, "VANTEL.NEW") && named(to, "DIARY.DRY")) write_entry("VANTEL_WRITE_AT_RENAME");
        return;
    }
    if (result != 0) return;
    if (named(from, "VANTEL.NEW") && named(to, "DIARY.DRY")) diary_renamed = true;
    // The commit: the record renamed into place while the old diary has
    // its second name, before the diary is replaced.
    struct stat st;
    char old[4096];
    const char* slash = std::strrchr(to, '/');
    if (looked || diary_renamed || !named(from, "VANTEL.RCD") || !named(to, "VANTEL.RUN") || slash == nullptr) return;
    const int n = std::snprintf(old, sizeof old, "%.*s/VANTEL.OLD", static_cast<int>(slash - to), to);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof old && fstatat(to_dir, old, &st, AT_SYMLINK_NOFOLLOW) == 0)
        look_armed = true;
}

}  // namespace

extern "C" {

int unlink(const char* path) {
    keep(AT_FDCWD, path);
    return next<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    if ((flags & AT_REMOVEDIR) == 0) keep(dirfd, path);
    return next<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

int rename(const char* from, const char* to) {
    renaming(from, AT_FDCWD, to, false, 0);
    keep(AT_FDCWD, to);
    const int result = next<int (*)(const char*, const char*)>("rename")(from, to);
    renaming(from, AT_FDCWD, to, true, result);
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    renaming(from, to_dir, to, false, 0);
    keep(to_dir, to);
    const int result = next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
    renaming(from, to_dir, to, true, result);
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    renaming(from, to_dir, to, false, 0);
    keep(to_dir, to);
    const int result =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
    renaming(from, to_dir, to, true, result);
    return result;
}

int stat(const char* path, struct stat* st) {
    looking_at(path);
    return next<int (*)(const char*, struct stat*)>("stat")(path, st);
}

int lstat(const char* path, struct stat* st) {
    looking_at(path);
    return next<int (*)(const char*, struct stat*)>("lstat")(path, st);
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (diary_renamed && !carried && (flags & O_APPEND) != 0 && named(path, "DIARY.DRY")) {
        carried = true;
        write_entry("VANTEL_WRITE_AT_CARRY");
    }
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

// The diary application written from the run's own process cannot wait for
// a lease of the run's: every lease is refused, as where leases are off;
// and /proc, where the run would look for other programs' open files
// instead, shows nothing (its processes come and go, and so would the
// run's calls, which the explorer counts to stop the run at one). The run
// so holds nothing, as on a host with neither. (The holds are tested with
// real processes of their own.)
DIR* opendir(const char* path) {
    if (std::strcmp(path, "/proc") == 0) {
        errno = ENOENT;
        return nullptr;
    }
    return next<DIR* (*)(const char*)>("opendir")(path);
}

}  // extern "C"

bool lease_refused(int) { return true; }
