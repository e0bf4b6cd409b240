// The host calls on a POSIX system.
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace dos::host {
namespace {

int fd_of(handle h) { return static_cast<int>(h); }

// The failures that say there is no such entry: any other (denied, a loop of
// links, a name too long, an I/O error) says only that the host could not
// look.
bool no_such_entry(int error) { return error == ENOENT || error == ENOTDIR; }

void fill(const struct ::stat& st, entry* e) {
    if (S_ISREG(st.st_mode)) {
        e->kind = file_kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        e->kind = file_kind::folder;
    } else if (S_ISLNK(st.st_mode)) {
        e->kind = file_kind::link;
    } else {
        e->kind = file_kind::other;
    }
    // The read-only attribute is the owner-write bit.
    e->read_only = (st.st_mode & S_IWUSR) == 0;
    e->size = static_cast<std::int64_t>(st.st_size);
    e->device = static_cast<std::uint64_t>(st.st_dev);
    e->inode = static_cast<std::uint64_t>(st.st_ino);
    e->links = static_cast<std::uint64_t>(st.st_nlink);
    e->mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    e->mtime_nsec = static_cast<long>(st.st_mtim.tv_nsec);
    e->owner_known = true;
    e->owner = static_cast<std::uint32_t>(st.st_uid);
    e->permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
}

void folder_of(const char* path, char* out, std::size_t size) {
    std::snprintf(out, size, "%s", path);
    char* slash = std::strrchr(out, '/');
    if (slash == nullptr) {
        std::snprintf(out, size, ".");
    } else if (slash == out) {
        out[1] = '\0';
    } else {
        *slash = '\0';
    }
}

// Gives a file just created the owner and group of its folder, where this
// process may; a file it may not give them keeps the process's own.
void take_folder_owner(int fd, const char* path) {
    char folder[PATH_MAX];
    folder_of(path, folder, sizeof folder);
    struct ::stat st;
    if (::stat(folder, &st) == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not ours to give.
    }
}

}  // namespace

env_value get_env(const char* name, char* out, std::size_t size) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return env_value::unset;
    const std::size_t len = std::strlen(value);
    if (len + 1 > size) return env_value::too_long;
    std::memcpy(out, value, len + 1);
    return env_value::set;
}

bool default_drive(char letter, char* out, std::size_t size) {
    // The folder "x" or "X" in the current directory.
    const char lower[2] = {static_cast<char>(letter - 'A' + 'a'), '\0'};
    struct ::stat st;
    const bool have_lower = letter >= 'A' && letter <= 'Z' && ::stat(lower, &st) == 0 && S_ISDIR(st.st_mode);
    const int n = std::snprintf(out, size, "%c", have_lower ? lower[0] : letter);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

bool dosbox_user_config(char* out, std::size_t size) {
    // Debian's DOSBox (0.74-3) reads ~/.dosbox/dosbox-0.74-3.conf, as
    // `dosbox -printconf` tells.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return false;
    const std::size_t len = std::strlen(home);
    const char* sep = len > 0 && home[len - 1] == '/' ? "" : "/";
    const int n = std::snprintf(out, size, "%s%s.dosbox/dosbox-0.74-3.conf", home, sep);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

bool is_absolute(const char* path) { return path[0] == '/'; }

bool current_folder(char* out, std::size_t size) { return ::getcwd(out, size) != nullptr; }

bool real_path(const char* path, char* out, std::size_t size) {
    char real[PATH_MAX];
    if (::realpath(path, real) == nullptr) return false;
    const int n = std::snprintf(out, size, "%s", real);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

namespace {

void fill_stamp(const struct ::stat& st, folder_stamp* s) {
    s->device = static_cast<std::uint64_t>(st.st_dev);
    s->inode = static_cast<std::uint64_t>(st.st_ino);
    s->mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    s->mtime_nsec = static_cast<long>(st.st_mtim.tv_nsec);
    // The change time too: a folder's modification time can be set back
    // (tar and rsync restore it), its change time cannot.
    s->ctime_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    s->ctime_nsec = static_cast<long>(st.st_ctim.tv_nsec);
    s->size = static_cast<std::int64_t>(st.st_size);
}

// True when an account other than `owner` and root belongs to the group
// `gid`: one its entry names, or one whose own group it is. A name the
// account database does not know counts as another account.
bool group_has_another(gid_t gid, std::uint32_t owner) {
    const auto another = [owner](uid_t uid) { return uid != owner && uid != 0; };
    std::vector<char> buf(16 * 1024);
    struct ::group gr {};
    struct ::group* found = nullptr;
    while (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 24))
        buf.resize(buf.size() * 2);
    if (found != nullptr) {
        std::vector<char> pbuf(16 * 1024);
        for (char** member = gr.gr_mem; *member != nullptr; ++member) {
            struct ::passwd pw {};
            struct ::passwd* who = nullptr;
            while (::getpwnam_r(*member, &pw, pbuf.data(), pbuf.size(), &who) == ERANGE && pbuf.size() < (1u << 24))
                pbuf.resize(pbuf.size() * 2);
            if (who == nullptr || another(who->pw_uid)) return true;
        }
    }
    bool other = false;
    ::setpwent();
    while (const struct ::passwd* pw = ::getpwent()) {
        if (pw->pw_gid == gid && another(pw->pw_uid)) {
            other = true;
            break;
        }
    }
    ::endpwent();
    return other;
}

// The entries of an access list as Linux keeps it in its extended
// attribute: a version word, then tag, permissions and id, little-endian.
struct access_entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t acl_user = 0x02;
constexpr std::uint16_t acl_group_obj = 0x04;
constexpr std::uint16_t acl_group = 0x08;
constexpr std::uint16_t acl_mask = 0x10;
constexpr std::uint16_t acl_write = 0x02;

// The access list of `folder`, beyond its permission bits: false when it
// has none (or the host keeps none).
bool access_list(const char* folder, std::vector<access_entry>* entries) {
#ifdef __linux__
    unsigned char buf[4096];
    const ssize_t n = ::getxattr(folder, "system.posix_acl_access", buf, sizeof buf);
    if (n < 4) return false;
    const auto word16 = [&](std::size_t at) { return static_cast<std::uint16_t>(buf[at] | buf[at + 1] << 8); };
    const auto word32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(buf[at]) | static_cast<std::uint32_t>(buf[at + 1]) << 8 |
               static_cast<std::uint32_t>(buf[at + 2]) << 16 | static_cast<std::uint32_t>(buf[at + 3]) << 24;
    };
    for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8)
        entries->push_back({word16(at), word16(at + 2), word32(at + 4)});
    return true;
#else
    (void)folder;
    (void)entries;
    return false;
#endif
}

// True when an account other than `owner` and root may write the folder
// `path`, as `st` found it: by its bits (all; its group, with such a
// member; and, where `by_owner`, its owner, another account) or by its
// access list.
bool others_may_write(const char* path, const struct ::stat& st, std::uint32_t owner, bool by_owner) {
    const auto another = [owner](std::uint32_t uid) { return uid != owner && uid != 0; };
    if ((st.st_mode & S_IWOTH) != 0) return true;
    if (by_owner && (st.st_mode & S_IWUSR) != 0 && another(static_cast<std::uint32_t>(st.st_uid))) return true;
    if ((st.st_mode & S_IWGRP) == 0) return false;
    std::vector<access_entry> entries;
    if (!access_list(path, &entries)) return group_has_another(st.st_gid, owner);
    // With an access list, the group bits are its mask: each named entry,
    // and the owning group, writes only where the mask lets it.
    std::uint16_t mask = 0xffff;
    for (const access_entry& e : entries)
        if (e.tag == acl_mask) mask = e.perm;
    for (const access_entry& e : entries) {
        if ((e.perm & mask & acl_write) == 0) continue;
        if (e.tag == acl_user && another(e.id)) return true;
        if (e.tag == acl_group && group_has_another(static_cast<gid_t>(e.id), owner)) return true;
        if (e.tag == acl_group_obj && group_has_another(st.st_gid, owner)) return true;
    }
    return false;
}

}  // namespace

bool stamp_folder(const char* path, folder_stamp* stamp) {
    struct ::stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    fill_stamp(st, stamp);
    return true;
}

listing list_folder(const char* folder, folder_stamp* stamp, bool* stamped, void (*take)(const char* name, void* context),
                    void* context) {
    *stamped = false;
    // The stamp and the names of one folder, opened once.
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return no_such_entry(errno) ? listing::no_folder : listing::cannot_list;
    struct ::stat st;
    if (::fstat(fd, &st) == 0) {
        fill_stamp(st, stamp);
        *stamped = true;
    }
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return listing::cannot_list;
    }
    bool listed = true;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            listed = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        take(e->d_name, context);
    }
    ::closedir(d);
    return listed ? listing::listed : listing::cannot_list;
}

void stat(const char* path, bool follow, entry* e) {
    *e = entry{};
    struct ::stat st;
    if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) == 0) {
        fill(st, e);
    } else if (!no_such_entry(errno)) {
        e->kind = file_kind::unknown;
    }
}

file_kind kind_of(const char* path, bool follow) {
    entry e;
    stat(path, follow, &e);
    return e.kind;
}

file_kind presence_at(const char* path) { return kind_of(path, false); }

int fstat(handle h, entry* e) {
    *e = entry{};
    struct ::stat st;
    if (::fstat(fd_of(h), &st) != 0) return -1;
    fill(st, e);
    return 0;
}

handle open(const char* path, open_how how, bool* created, file_mode create_mode) {
    *created = false;
    const auto new_file_mode = static_cast<mode_t>(create_mode & 0777);
    const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    switch (how) {
        case open_how::read:
            fd = ::open(path, O_RDONLY | common);
            break;
        case open_how::write:
            fd = ::open(path, O_WRONLY | common);
            break;
        case open_how::create_new:
            fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | common, new_file_mode);
            *created = fd >= 0;
            break;
        case open_how::truncate:
        case open_how::append: {
            const int keep = how == open_how::append ? O_APPEND : O_TRUNC;
            // Created exclusively, so that `created` is true only for a
            // file made here.
            fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | keep | common, new_file_mode);
            if (fd >= 0) {
                *created = true;
            } else if (errno == EEXIST) {
                fd = ::open(path, O_WRONLY | keep | common);
            }
            break;
        }
    }
    if (fd < 0) return no_handle;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return no_handle;
    }
    if (*created) take_folder_owner(fd, path);
    return fd;
}

long read(handle h, void* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd_of(h), buf, n);
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

long read_at(handle h, std::int64_t offset, void* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = ::pread(fd_of(h), buf, n, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

long write(handle h, const void* buf, std::size_t n) {
    for (;;) {
        const ssize_t w = ::write(fd_of(h), buf, n);
        if (w >= 0 || errno != EINTR) return static_cast<long>(w);
    }
}

int sync(handle h) { return ::fsync(fd_of(h)) == 0 || errno == EINVAL ? 0 : -1; }

int close(handle h) { return ::close(fd_of(h)) == 0 ? 0 : -1; }

int truncate(handle h, std::int64_t length) {
    return ::ftruncate(fd_of(h), static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int seek_size(handle h, std::int64_t* size) {
    const int fd = fd_of(h);
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0) return -1;
    *size = end;
    return 0;
}

int remove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

int replace(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : -1; }

// linkat without AT_SYMLINK_FOLLOW names the link itself, never its target.
int link(const char* from, const char* to) {
    if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) return 0;
    // EPERM is what Linux's FAT and exFAT drivers answer: they have no hard
    // links (EOPNOTSUPP, what others without them answer).
    return errno == EPERM || errno == EOPNOTSUPP ? 1 : -1;
}

int set_read_only(const char* path, bool read_only) {
    struct ::stat st;
    if (::stat(path, &st) != 0) return -1;
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(path, mode) == 0 ? 0 : -1;
}

int mode_of(const char* path, file_mode* mode) {
    struct ::stat st;
    if (::stat(path, &st) != 0) return -1;
    *mode = static_cast<file_mode>(st.st_mode & 0777);
    return 0;
}

int copy_owner(handle h, const char* from) {
    struct ::stat st;
    if (::stat(from, &st) != 0) return -1;
    if (::fchown(fd_of(h), st.st_uid, st.st_gid) != 0) return -1;
    return ::fchmod(fd_of(h), st.st_mode & 07777) == 0 ? 0 : -1;
}

bool may_give_owner(const char* path) {
    struct ::stat st;
    if (::stat(path, &st) != 0) return false;
    if (::geteuid() == 0) return true;
    if (st.st_uid != ::geteuid()) return false;
    if (st.st_gid == ::getegid()) return true;
    gid_t groups[NGROUPS_MAX];
    const int n = ::getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == st.st_gid) return true;
    return false;
}

bool process_account(std::uint32_t* account) {
    *account = static_cast<std::uint32_t>(::geteuid());
    return true;
}

int give_owner(handle h, const char* from) {
    struct ::stat want;
    struct ::stat have;
    if (::stat(from, &want) != 0 || ::fstat(fd_of(h), &have) != 0) return -1;
    if (have.st_uid == want.st_uid && have.st_gid == want.st_gid) return 0;
    return ::fchown(fd_of(h), want.st_uid, want.st_gid) == 0 ? 0 : -1;
}

folder_writers writers_of(const char* folder, const std::uint32_t* owner, char* open, std::size_t open_size) {
    if (open_size > 0) open[0] = '\0';
    char real[PATH_MAX];
    struct ::stat st;
    if (::realpath(folder, real) == nullptr || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return folder_writers::unknown;
    const std::uint32_t whose = owner != nullptr ? *owner : static_cast<std::uint32_t>(st.st_uid);
    // The folder itself, then each folder on its way up: one that others
    // may write can take the name on the way and put another folder there,
    // unless its sticky bit keeps that name to its owner. (A folder on the
    // way is another account's often enough, a home above a shared tree:
    // it is that account's to trust, and not held against it.)
    std::string at = real;
    struct ::stat below = st;
    bool first = true;
    for (;;) {
        struct ::stat here;
        if (::stat(at.c_str(), &here) != 0) return folder_writers::unknown;
        const bool kept_by_sticky = !first && (here.st_mode & S_ISVTX) != 0 &&
                                    (below.st_uid == whose || below.st_uid == 0);
        if (!kept_by_sticky && others_may_write(at.c_str(), here, whose, first)) {
            const int n = std::snprintf(open, open_size, "%s", at.c_str());
            return n >= 0 && static_cast<std::size_t>(n) < open_size ? folder_writers::others
                                                                     : folder_writers::unknown;
        }
        if (at == "/") return folder_writers::owner_only;
        const std::size_t slash = at.find_last_of('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
        below = here;
        first = false;
    }
}

int sync_folder(const char* folder) {
    handle h = no_handle;
    if (open_folder_to_sync(folder, &h) != 0) return -1;
    const int rc = sync(h);
    close(h);
    return rc;
}

bool folder_writable(const char* folder, bool try_create) {
    if (!try_create) return ::access(folder, W_OK | X_OK) == 0;
    // A file without a name leaves nothing behind, even when the process is
    // killed.
    int fd = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return ::close(fd) == 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    // Else a probe under a name that no file has, so that no file of the
    // user's is touched.
    for (char digit = '0'; digit <= '9'; ++digit) {
        char probe[PATH_MAX];
        const int n = std::snprintf(probe, sizeof probe, "%s/VANTEL%c.$$$", folder, digit);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof probe) return false;
        fd = ::open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        const bool closed = ::close(fd) == 0;
        return ::unlink(probe) == 0 && closed;
    }
    return false;
}

namespace {

// The answers of flock that say the folder's file system takes no locks at
// all, rather than that this one lock failed. The call is a valid operation
// on a folder open here, so that EINVAL and EOPNOTSUPP (ENOTSUP, the same
// number on Linux) are not about the call: they are a file system's driver
// refusing flock altogether (network and FUSE file systems that have no
// locks of their own). ENOLCK is the answer of NFS when no lock manager
// serves the mount, on every try; the kernel also gives it when it has no
// room left for lock records, a state a run cannot tell apart from the
// other. Any other answer (EIO, ENOMEM, ...) is a failure: the run stops.
bool no_locks_here(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL; }

}  // namespace

lock_answer lock_folder(const char* folder, bool /*create*/, entry* id, bool* made) {
    // flock creates nothing: the preview takes the lock as the run does.
    *made = false;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lock_answer::failed;
    struct ::stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return lock_answer::failed;
    }
    fill(st, id);
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return lock_answer::taken;
        return no_locks_here(error) ? lock_answer::unsupported : lock_answer::failed;
    }
    // The descriptor stays open, and so the lock held, to the end.
    return lock_answer::held;
}

bool lock_file(const char*, char*, std::size_t) { return false; }

handle open_to_sync(const char* path, entry* e) {
    *e = entry{};
    // Read-only is enough for fsync; O_NONBLOCK keeps a pipe at the name
    // from holding the open up.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return no_handle;
    if (fstat(fd, e) != 0) {
        ::close(fd);
        return no_handle;
    }
    return fd;
}

int open_folder_to_sync(const char* folder, handle* h) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *h = fd < 0 ? no_handle : fd;
    return fd < 0 ? -1 : 0;
}

std::size_t open_file_limit() {
    struct ::rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool free_space(const char* folder, std::uint64_t* avail, std::uint64_t* total) {
    struct ::statvfs vfs;
    if (::statvfs(folder, &vfs) != 0) return false;
    *avail = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    *total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
}

int random_bytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        const std::size_t take = n < 256 ? n : 256;  // getentropy's limit
        if (::getentropy(p, take) != 0) return -1;
        p += take;
        n -= take;
    }
    return 0;
}

namespace {

#ifdef __linux__
// A 64-bit FNV-1a hash of `text`: a short name for a long line.
std::uint64_t text_hash(const char* text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (; *text != '\0'; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 0x100000001b3ULL;
    return h;
}

// The first line of a small file of the kernel's, its newline taken off.
bool read_small(const char* path, char* out, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, out, size - 1);
    ::close(fd);
    if (n <= 0) return false;
    out[n] = '\0';
    out[std::strcspn(out, "\n")] = '\0';
    return out[0] != '\0';
}

// The line of /proc/self/mountinfo of the mount numbered `id`.
bool mountinfo_line(std::uint64_t id, std::string* line) {
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) return false;
    char buf[4096];
    const std::string want = std::to_string(id) + " ";
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f) != nullptr) {
        if (std::strncmp(buf, want.c_str(), want.size()) != 0) continue;
        buf[std::strcspn(buf, "\n")] = '\0';
        *line = buf;
        found = true;
    }
    std::fclose(f);
    return found;
}
#endif

}  // namespace

void origin_of(const char* path, char* boot, std::size_t boot_size, char* mount, std::size_t mount_size) {
    if (boot_size > 0) boot[0] = '\0';
    if (mount_size > 0) mount[0] = '\0';
#ifdef __linux__
    char id[64];
    if (read_small("/proc/sys/kernel/random/boot_id", id, sizeof id)) std::snprintf(boot, boot_size, "%s", id);
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif
    struct ::statx stx {};
    if (::statx(AT_FDCWD, path, 0, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &stx) != 0) return;
    // The unique id is never given to another mount in one boot; the
    // older one is, once its mount is gone: with it, the mount's whole
    // line names the mount.
    std::string line;
    if ((stx.stx_mask & STATX_MNT_ID_UNIQUE) != 0) {
        std::snprintf(mount, mount_size, "u%llx", static_cast<unsigned long long>(stx.stx_mnt_id));
    } else if ((stx.stx_mask & STATX_MNT_ID) != 0 && mountinfo_line(stx.stx_mnt_id, &line)) {
        std::snprintf(mount, mount_size, "m%016llx", static_cast<unsigned long long>(text_hash(line.c_str())));
    }
#else
    (void)path;
#endif
}

void lasting_volume(const char* path, char* out, std::size_t size) {
    if (size > 0) out[0] = '\0';
#ifdef __linux__
    // ext4 and btrfs give, as the file system's id, words made from the
    // UUID in its superblock (btrfs: with the subvolume's); others make it
    // from the device number, which a remount changes.
    struct ::statfs fs {};
    if (::statfs(path, &fs) == 0 && (fs.f_type == 0xEF53 || fs.f_type == 0x9123683E)) {
        unsigned words[2];
        std::memcpy(words, &fs.f_fsid, sizeof words);
        std::snprintf(out, size, "fsid:%08x%08x", words[0], words[1]);
        return;
    }
    // Where udev names devices by their file systems' UUIDs.
    struct ::stat st {};
    if (::stat(path, &st) != 0) return;
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (dir == nullptr) return;
    while (const struct dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string dev = std::string("/dev/disk/by-uuid/") + e->d_name;
        struct ::stat ds {};
        if (::stat(dev.c_str(), &ds) == 0 && S_ISBLK(ds.st_mode) && ds.st_rdev == st.st_dev) {
            std::snprintf(out, size, "uuid:%s", e->d_name);
            break;
        }
    }
    ::closedir(dir);
#else
    (void)path;
#endif
}

void local_date(int* year, int* month, int* day) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    *year = local.tm_year + 1900;
    *month = local.tm_mon + 1;
    *day = local.tm_mday;
}

void console_start() {
    // A standard descriptor that is closed would be the number of the next
    // file opened, and console text would land in that file: each one takes
    // the null device first. Without it, there is no console to say so on.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) std::_Exit(1);
        if (null != fd) {
            if (::dup2(null, fd) != fd) std::_Exit(1);
            ::close(null);
        }
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
}

int console_write(const char* text, std::size_t n, bool to_errors) {
    // Through the C library's stream, as printf writes: unbuffered (after
    // console_start; standard error always is), glibc hands the whole text
    // to one write. What standard output holds goes first, so that the two
    // streams on one terminal read in the order written.
    if (to_errors) std::fflush(stdout);
    std::FILE* to = to_errors ? stderr : stdout;
    return std::fwrite(text, 1, n, to) == n ? 0 : -1;
}

namespace {

// The leases held, for the signal's handler: each a descriptor of its own
// of the open file that holds it (a lease lives as long as its open file
// does, and the run closes the stream it read once it has read it),
// whether another open broke it, and whether the handler lets it go then.
struct lease_slot {
    volatile std::sig_atomic_t fd = -1;
    volatile std::sig_atomic_t broken = 0;
    volatile std::sig_atomic_t let_go_on_break = 1;
};
lease_slot leases[2];

lease_slot& slot_of(hold_of of) { return leases[of == hold_of::diary ? 0 : 1]; }

#ifdef __linux__
void on_lease_break(int, siginfo_t* info, void*) {
    const int saved = errno;
    for (lease_slot& l : leases) {
        const int fd = static_cast<int>(l.fd);
        // (A signal that names no descriptor is taken for every lease.)
        if (fd < 0 || (info != nullptr && info->si_fd > 0 && info->si_fd != fd)) continue;
        l.broken = 1;
        // The other program's open waits for it: let go at once, unless
        // the run lets go itself, once its step is done.
        if (l.let_go_on_break != 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    errno = saved;
}
#endif

}  // namespace

hold_answer take_write_lease(handle h, hold_of of) {
#ifdef __linux__
    lease_slot& l = slot_of(of);
    const int fd = fd_of(h);
    struct ::sigaction act {};
    act.sa_sigaction = on_lease_break;
    ::sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART | SA_SIGINFO;
    release_lease(of);  // a slot holds one file
    if (::sigaction(SIGIO, &act, nullptr) != 0 || ::fcntl(fd, F_SETSIG, SIGIO) != 0) return hold_answer::cannot_tell;
    l.broken = 0;
    l.let_go_on_break = of == hold_of::diary ? 1 : 0;
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return hold_answer::cannot_tell;
    l.fd = kept;
    if (::fcntl(kept, F_SETLEASE, F_WRLCK) == 0) return hold_answer::held;
    const int error = errno;
    l.fd = -1;
    ::close(kept);
    errno = error;
    // EAGAIN: another descriptor of the file is open. EACCES (not the
    // file's owner), EINVAL (leases off, or a file system without them):
    // nothing told.
    return errno == EAGAIN ? hold_answer::open_elsewhere : hold_answer::cannot_tell;
#else
    (void)h;
    (void)of;
    return hold_answer::cannot_tell;
#endif
}

bool lease_broken(hold_of of) { return slot_of(of).broken != 0; }

void release_lease(hold_of of) {
#ifdef __linux__
    lease_slot& l = slot_of(of);
    const int fd = static_cast<int>(l.fd);
    l.fd = -1;
    if (fd >= 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
    }
#else
    (void)of;
#endif
}

bool others_open(std::uint64_t device, std::uint64_t inode, char* who, std::size_t who_size) {
#ifdef __linux__
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    const long self = static_cast<long>(::getpid());
    bool found = false;
    while (!found) {
        const struct dirent* p = ::readdir(proc);
        if (p == nullptr) break;
        char* end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (end == p->d_name || *end != '\0' || pid == self) continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr) continue;  // another account's, or gone
        while (const struct dirent* f = ::readdir(dir)) {
            if (f->d_name[0] == '.') continue;
            struct ::stat st {};
            if (::stat((fds + "/" + f->d_name).c_str(), &st) != 0) continue;
            if (static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        if (found) {
            char name[64] = "?";
            const std::string comm = std::string("/proc/") + p->d_name + "/comm";
            if (std::FILE* c = std::fopen(comm.c_str(), "re"); c != nullptr) {
                if (std::fgets(name, sizeof name, c) == nullptr) std::snprintf(name, sizeof name, "?");
                name[std::strcspn(name, "\n")] = '\0';
                std::fclose(c);
            }
            std::snprintf(who, who_size, "%ld %s", pid, name);
        }
    }
    ::closedir(proc);
    return found;
#else
    (void)device;
    (void)inode;
    (void)who;
    (void)who_size;
    return false;
#endif
}

int append_run_log(const char* line, char* why, std::size_t why_size) {
    std::string folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state != nullptr && state[0] == '/') {
        folder = state;
    } else if (home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.local/state";
    } else {
        std::snprintf(why, why_size, "no home folder (HOME unset) for the run log");
        return -1;
    }
    folder += "/vantel";
    // Each folder on the way, as mkdir -p makes them.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            std::snprintf(why, why_size, "%s: %s", part.c_str(), std::strerror(errno));
            return -1;
        }
    }
    const std::string log = folder + "/vantel.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::snprintf(why, why_size, "%s: %s", log.c_str(), std::strerror(errno));
        return -1;
    }
    const std::size_t len = std::strlen(line);
    const bool written = ::write(fd, line, len) == static_cast<ssize_t>(len);
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        std::snprintf(why, why_size, "%s: %s", log.c_str(), std::strerror(written ? errno : error));
        return -1;
    }
    return 0;
}

void clear_screen() {
    // A terminal that cannot clear (TERM unset, empty or "dumb": an Emacs
    // shell buffer, a serial line, a pipe of a job runner) gets nothing.
    const char* term = std::getenv("TERM");
    if (term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0) return;
    // The controlling terminal, not standard output: redirected output must
    // not receive terminal codes.
    const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    static const char clear[] = "\033[H\033[2J";
    if (::write(fd, clear, sizeof clear - 1) < 0) {
        // Nothing to do about a terminal that takes no codes.
    }
    ::close(fd);
}

void sleep_seconds(unsigned seconds) {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(seconds);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace dos::host
