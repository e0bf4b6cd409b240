// The unit tests' host calls on a POSIX system.
#include "tests/test_host.h"

#include <grp.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantel_test {

// Wraps the system calls for environment variables, file times, scratch folders, standard output
// and tmpfs mounts. The functions that report failure do so with false, -1 or an empty path.
// keep_stdout and give_back_stdout work as a pair around a test, the first returning the
// descriptor that the second restores and closes.
bool posix_host() { return true; }

void set_env(const char* name, const char* value) { ::setenv(name, value, 1); }
void unset_env(const char* name) { ::unsetenv(name); }

bool drop_root() {
    if (::geteuid() != 0) return true;
    // The user id changes last: once it is 1000, the process may no longer change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(1000) == 0 && ::setuid(1000) == 0;
}

long long modification_time(const std::filesystem::path& path) {
    struct ::stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct ::stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
}

std::filesystem::path make_scratch_folder() {
    std::string templ = (std::filesystem::temp_directory_path() / (scratch_prefix() + "XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) return {};
    return templ;
}

int keep_stdout() {
    std::fflush(stdout);
    // Closed on exec: a program that a test starts must not keep the
    // test's standard output open (wine's services outlive their run).
    return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
}

void give_back_stdout(int kept) {
    if (kept < 0) return;
    // Flushed while the test's own target is still in place; after dup2 the buffered text would go
    // to the restored output.
    std::fflush(stdout);
    ::dup2(kept, STDOUT_FILENO);
    ::close(kept);
}

bool can_mount_tmpfs() {
    static const bool able = [] {
        const std::filesystem::path dir = make_scratch_folder();
        if (dir.empty()) return false;
        // Tries a real mount, since root may lack the capability for it; the static keeps the
        // answer for the rest of the process.
        const bool ok = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (ok) ::umount(dir.c_str());
        ::rmdir(dir.c_str());
        return ok;
    }();
    return able;
}

bool mount_tmpfs(const std::filesystem::path& dir, const char* size) {
    const std::string options = std::string("size=") + size;
    return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// The result is ignored, so TearDown can call this on a folder with no mount; MNT_DETACH detaches
// even while files there are open.
void unmount(const std::filesystem::path& dir) { ::umount2(dir.c_str(), MNT_DETACH); }

}  // namespace vantel_test
