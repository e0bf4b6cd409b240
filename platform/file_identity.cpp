// Which file a name stands for, so that a run can tell that the file it read
// is still the one it is about to replace, unchanged.
#include "file_identity.h"

#include <climits>

#include "drive.h"

namespace dos {
namespace detail {

void fill_identity(const host::entry& e, file_id* id) {
    id->kind = e.kind;
    id->device = e.device;
    id->inode = e.inode;
    id->size = e.size;
    id->mtime_sec = e.mtime_sec;
    id->mtime_nsec = e.mtime_nsec;
    id->links = e.links;
    id->owner_known = e.owner_known;
    id->owner = e.owner;
    id->permissions = e.permissions;
}

}  // namespace detail

namespace {

void identify_entry(const char* dos_path, bool follow, file_id* id) {
    *id = file_id{};
    char path[PATH_MAX];
    const detail::mapping mapped = detail::map_path(dos_path, false, path, sizeof path);
    if (mapped != detail::mapping::ok) {
        id->kind = mapped == detail::mapping::unknown ? file_kind::unknown : file_kind::missing;
        return;
    }
    host::entry e;
    host::stat(path, follow, &e);
    detail::fill_identity(e, id);
}

}  // namespace

void identify(const char* dos_path, file_id* id) { identify_entry(dos_path, false, id); }

void identify_target(const char* dos_path, file_id* id) { identify_entry(dos_path, true, id); }

bool same_file(const file_id& a, const file_id& b) {
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec;
}

}  // namespace dos
