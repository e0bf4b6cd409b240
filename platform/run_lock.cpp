// One run at a time: exclusive locks on the folders a run works in, which
// the host drops by itself when the process ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/dos.h"
#include "platform/drive.h"

namespace dos {
namespace {

struct held_lock {
    dev_t device;
    ino_t inode;
};

// Locks are held by open descriptors that are never closed; a run locks
// only a few folders.
held_lock held[8];
int held_count = 0;

}  // namespace

int lock_folder(const char* dos_path) {
    char path[PATH_MAX];
    if (!detail::folder_path(dos_path, path, sizeof path)) return -1;
    struct ::stat st;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    for (int i = 0; i < held_count; ++i) {
        if (held[i].device == st.st_dev && held[i].inode == st.st_ino) {
            ::close(fd);
            return 0;
        }
    }
    if (held_count == static_cast<int>(sizeof held / sizeof held[0])) {
        ::close(fd);
        return -1;
    }
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        // A file system without locks cannot be shared safely either, but
        // refusing every run there would make the program useless on it.
        return taken ? 1 : 0;
    }
    held[held_count++] = {st.st_dev, st.st_ino};
    return 0;
}

}  // namespace dos
