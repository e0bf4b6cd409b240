// One run at a time: exclusive locks on the folders a run works in, which
// the host drops by itself when the process ends, however it ends.
#include <climits>

#include "platform/dos.h"
#include "drive.h"
#include "host.h"

namespace dos {
namespace {

// The folders locked by this process; a run locks only a few.
struct held_lock {
    std::uint64_t device;
    std::uint64_t inode;
};
held_lock held[8];
int held_count = 0;

}  // namespace

int lock_folder(const char* dos_path) {
    char path[PATH_MAX];
    if (!detail::folder_path(dos_path, path, sizeof path)) return -1;
    // A folder that this process holds already is not locked twice: a
    // second lock would wait for the first.
    host::entry id;
    host::stat(path, true, &id);
    if (id.kind != file_kind::folder) return -1;
    for (int i = 0; i < held_count; ++i)
        if (held[i].device == id.device && held[i].inode == id.inode) return 0;
    if (held_count == static_cast<int>(sizeof held / sizeof held[0])) return -1;
    const int rc = host::lock_folder(path, &id);
    if (rc == 0) held[held_count++] = {id.device, id.inode};
    return rc;
}

}  // namespace dos
