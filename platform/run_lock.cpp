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
    lock_answer answer;
};
held_lock held[8];
int held_count = 0;

// The host folder that a lock of `dos_path` is about: the folder it names,
// or else the folder that holds it. held, or the answer that ends there.
lock_answer lock_target(const char* dos_path, char* path, std::size_t size, host::entry* id) {
    const detail::mapping mapped = detail::map_path(dos_path, true, path, size);
    if (mapped == detail::mapping::missing) return lock_answer::no_folder;
    if (mapped == detail::mapping::unknown) return lock_answer::failed;
    host::stat(path, true, id);
    if (id->kind != file_kind::folder) {
        detail::cut_to_folder(path);
        host::stat(path, true, id);
    }
    if (id->kind == file_kind::unknown) return lock_answer::failed;
    return id->kind == file_kind::folder ? lock_answer::held : lock_answer::no_folder;
}

lock_answer lock(const char* dos_path, bool create) {
    char path[PATH_MAX];
    host::entry id;
    const lock_answer found = lock_target(dos_path, path, sizeof path, &id);
    if (found != lock_answer::held) return found;
    // A folder that this process has locked (or tested) already is not
    // locked twice: a second lock would find the first one taken.
    for (int i = 0; i < held_count; ++i)
        if (held[i].device == id.device && held[i].inode == id.inode) return held[i].answer;
    if (held_count == static_cast<int>(sizeof held / sizeof held[0])) return lock_answer::failed;
    detail::name_change change = detail::name_change::in_folder(path);
    bool made = false;
    const lock_answer answer = host::lock_folder(path, create, &id, &made);
    char lock_file[PATH_MAX];
    if (made && host::lock_file(path, lock_file, sizeof lock_file)) change.made(lock_file);
    if (answer == lock_answer::held || answer == lock_answer::unsupported) held[held_count++] = {id.device, id.inode, answer};
    return answer;
}

}  // namespace

lock_answer lock_folder(const char* dos_path) { return lock(dos_path, true); }

lock_answer test_lock(const char* dos_path) { return lock(dos_path, false); }

bool lock_file_name(const char* dos_path, char* out, std::size_t out_size, bool* exists) {
    char path[PATH_MAX];
    host::entry id;
    if (lock_target(dos_path, path, sizeof path, &id) != lock_answer::held || !host::lock_file(path, out, out_size))
        return false;
    host::entry e;
    host::stat(out, false, &e);
    *exists = e.kind != file_kind::missing;
    return true;
}

}  // namespace dos
