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

#include <dlfcn.h>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned kept_count;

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

// The next definition of `name`, the C library's.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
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
    keep(AT_FDCWD, to);
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    keep(to_dir, to);
    return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    keep(to_dir, to);
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to,
                                                                                   flags);
}

}  // extern "C"
