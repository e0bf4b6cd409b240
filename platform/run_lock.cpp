// One run at a time: exclusive locks on the folders a run works in, which
// the host drops by itself when the process ends, however it ends.
#include <climits>

#include "platform/dos.h"
#include "drive.h"
#include "host.h"
#include "names.h"

namespace dos {
namespace {

// The folders this process has locked (or found without locks), with the
// answer each had; a run locks only a few.
struct held_lock {
    std::uint64_t device;
    std::uint64_t inode;
    int answer;
};
held_lock held[8];
int held_count = 0;

// The host folder that a lock of `dos_path` is about: the folder it names,
// or else the folder that holds it. lock_held, or the answer that ends there.
int lock_target(const char* dos_path, char* path, std::size_t size, host::entry* id) {
    const detail::mapping mapped = detail::map_path(dos_path, true, path, size);
    if (mapped == detail::mapping::missing) return lock_no_folder;
    if (mapped == detail::mapping::unknown) return lock_failed;
    host::stat(path, true, id);
    if (id->kind != file_kind::folder) {
        detail::cut_to_folder(path);
        host::stat(path, true, id);
    }
    if (id->kind == file_kind::unknown) return lock_failed;
    return id->kind == file_kind::folder ? lock_held : lock_no_folder;
}

int lock(const char* dos_path, bool create) {
    char path[PATH_MAX];
    host::entry id;
    const int found = lock_target(dos_path, path, sizeof path, &id);
    if (found != lock_held) return found;
    // A folder that this process has locked (or tested) already is not
    // locked twice: a second lock would find the first one taken.
    for (int i = 0; i < held_count; ++i)
        if (held[i].device == id.device && held[i].inode == id.inode) return held[i].answer;
    if (held_count == static_cast<int>(sizeof held / sizeof held[0])) return lock_failed;
    int answer = lock_failed;
    detail::name_change change = detail::name_change::in_folder(path);
    bool made = false;
    const int locked = host::lock_folder(path, create, &id, &made);
    char lock_file[PATH_MAX];
    if (made && host::lock_file(path, lock_file, sizeof lock_file)) change.made(lock_file);
    switch (locked) {
        case 0: answer = lock_held; break;
        case 1: answer = lock_taken; break;
        case 2: answer = lock_unsupported; break;
        case 3: answer = lock_no_new_file; break;
        default: break;
    }
    if (answer == lock_held || answer == lock_unsupported) held[held_count++] = {id.device, id.inode, answer};
    return answer;
}

}  // namespace

int lock_folder(const char* dos_path) { return lock(dos_path, true); }

int test_lock(const char* dos_path) { return lock(dos_path, false); }

bool lock_file_name(const char* dos_path, char* out, std::size_t out_size, bool* exists) {
    char path[PATH_MAX];
    host::entry id;
    if (lock_target(dos_path, path, sizeof path, &id) != lock_held || !host::lock_file(path, out, out_size))
        return false;
    host::entry e;
    host::stat(out, false, &e);
    *exists = e.kind != file_kind::missing;
    return true;
}

}  // namespace dos
