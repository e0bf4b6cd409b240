// Which file a name stands for, so that a run can tell that the file it read
// is still the one it is about to replace, unchanged.
#include "platform/file_identity.h"

#include <climits>

namespace dos {
namespace detail {

void fill_identity(const struct ::stat& st, file_id* id) {
    if (S_ISREG(st.st_mode)) {
        id->kind = file_kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        id->kind = file_kind::folder;
    } else if (S_ISLNK(st.st_mode)) {
        id->kind = file_kind::link;
    } else {
        id->kind = file_kind::other;
    }
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->inode = static_cast<std::uint64_t>(st.st_ino);
    id->size = static_cast<std::int64_t>(st.st_size);
    id->mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    id->mtime_nsec = static_cast<long>(st.st_mtim.tv_nsec);
    id->links = static_cast<std::uint64_t>(st.st_nlink);
}

}  // namespace detail

void identify(const char* dos_path, file_id* id) {
    *id = file_id{};
    char path[PATH_MAX];
    struct ::stat st;
    if (host_path(dos_path, false, path, sizeof path) && ::lstat(path, &st) == 0) detail::fill_identity(st, id);
}

bool same_file(const file_id& a, const file_id& b) {
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec;
}

}  // namespace dos
