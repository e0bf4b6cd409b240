// File attributes, deletion, handles and lengths on the DOS drives. The
// read-only attribute is the owner-write bit, checked here rather than left to
// the kernel, which lets root write anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include "platform/dos.h"
#include "platform/drive.h"

namespace dos {
namespace {

bool host_stat(const char* dos_path, char* path, struct ::stat* st) {
    return host_path(dos_path, false, path, PATH_MAX) && ::stat(path, st) == 0;
}

bool is_read_only(const struct ::stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// A 64-bit checksum of a run of bytes, taken eight at a time; the same for
// the same bytes however they are cut into pieces.
struct byte_sum {
    static constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t h = 0xcbf29ce484222325ULL;
    std::uint64_t word = 0;
    unsigned have = 0;
    std::uint64_t length = 0;

    void add(const unsigned char* p, std::size_t n) {
        length += n;
        while (n > 0 && have != 0) take(*p++), --n;
        while (n >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * prime;
            p += 8;
            n -= 8;
        }
        while (n > 0) take(*p++), --n;
    }
    void take(unsigned char c) {
        word |= std::uint64_t{c} << (8 * have);
        if (++have == 8) {
            h = (h ^ word) * prime;
            word = 0;
            have = 0;
        }
    }
    std::uint64_t value() const {
        std::uint64_t v = have != 0 ? (h ^ word) * prime : h;
        v = (v ^ length) * prime;
        return v ^ (v >> 29);
    }
};

unsigned char read_buffer[64 * 1024];

}  // namespace

int access(const char* dos_path, int mode) {
    char path[PATH_MAX];
    struct ::stat st;
    if (!host_stat(dos_path, path, &st)) return -1;
    if (mode == 2 && !S_ISDIR(st.st_mode) && is_read_only(st)) return -1;
    return 0;
}

int unlink(const char* dos_path) {
    char path[PATH_MAX];
    struct ::stat st;
    if (!host_stat(dos_path, path, &st)) return -1;
    if (S_ISDIR(st.st_mode) || is_read_only(st)) return -1;
    return ::unlink(path) == 0 ? 0 : -1;
}

int rename(const char* from, const char* to) {
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    struct ::stat st;
    if (!host_stat(from, from_path, &st) || S_ISDIR(st.st_mode)) return -1;
    if (!host_path(to, true, to_path, sizeof to_path)) return -1;
    if (::stat(to_path, &st) == 0 && (S_ISDIR(st.st_mode) || is_read_only(st))) return -1;
    return std::rename(from_path, to_path) == 0 ? 0 : -1;
}

bool may_give_owner(const char* dos_path) {
    char path[PATH_MAX];
    struct ::stat st;
    if (!host_stat(dos_path, path, &st)) return false;
    if (::geteuid() == 0) return true;
    if (st.st_uid != ::geteuid()) return false;
    if (st.st_gid == ::getegid()) return true;
    gid_t groups[NGROUPS_MAX];
    const int n = ::getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == st.st_gid) return true;
    return false;
}

bool folder_writable(const char* dos_path, bool try_create) {
    char path[PATH_MAX];
    if (!host_path(dos_path, true, path, sizeof path)) return false;
    detail::cut_to_folder(path);
    if (!try_create) return ::access(path, W_OK | X_OK) == 0;
    int fd = ::open(path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return ::close(fd) == 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    // A probe under a name that no file has, so that no file of the user's
    // is touched.
    const std::size_t len = std::strlen(path);
    for (char digit = '0'; digit <= '9'; ++digit) {
        char probe[PATH_MAX];
        const int n = std::snprintf(probe, sizeof probe, "%.*s/VANTEL%c.$$$", static_cast<int>(len), path, digit);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof probe) return false;
        fd = ::open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        const bool closed = ::close(fd) == 0;
        return ::unlink(probe) == 0 && closed;
    }
    return false;
}

int set_read_only(const char* dos_path, bool read_only) {
    char path[PATH_MAX];
    struct ::stat st;
    if (!host_stat(dos_path, path, &st)) return -1;
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(path, mode) == 0 ? 0 : -1;
}

int open(const char* dos_path, unsigned /*access_mode*/) {
    char path[PATH_MAX];
    if (!host_path(dos_path, false, path, sizeof path)) return -1;
    // Never waits: a pipe with no writer would hold the run for ever.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct ::stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int fstat(int handle, struct stat* st) {
    struct ::stat host;
    if (::fstat(handle, &host) != 0) return -1;
    if (!S_ISREG(host.st_mode)) {
        st->st_size = 0;
        return 0;
    }
    const off_t here = ::lseek(handle, 0, SEEK_CUR);
    const off_t end = ::lseek(handle, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(handle, here, SEEK_SET) < 0) return -1;
    st->st_size = end;
    return 0;
}

void close(int handle) { ::close(handle); }

std::int64_t file_size(const char* dos_path) {
    char path[PATH_MAX];
    struct ::stat st;
    if (!host_stat(dos_path, path, &st)) return -1;
    return st.st_size;
}

int scan_end_mark(const char* dos_path, end_mark* em) {
    *em = end_mark{};
    char path[PATH_MAX];
    if (!host_path(dos_path, false, path, sizeof path)) return 0;
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct ::stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    unsigned char* const buf = read_buffer;
    const std::size_t buf_size = sizeof read_buffer;
    byte_sum sum;
    std::int64_t offset = 0;
    std::int64_t first_mark = -1;
    int before_mark = -1;
    int last = -1;
    for (;;) {
        const ssize_t r = ::read(fd, buf, buf_size);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ::close(fd);
            return -1;
        }
        if (r == 0) break;
        const auto n = static_cast<std::size_t>(r);
        sum.add(buf, n);
        std::size_t from = 0;
        if (first_mark < 0) {
            const void* z = std::memchr(buf, 0x1A, n);
            if (z == nullptr) {
                last = buf[n - 1];
                offset += r;
                continue;
            }
            from = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - buf);
            first_mark = offset + static_cast<std::int64_t>(from);
            before_mark = from > 0 ? buf[from - 1] : last;
        }
        for (std::size_t i = from; i < n && !em->data_after; ++i)
            if (buf[i] != 0x1A) em->data_after = true;
        offset += r;
    }
    ::close(fd);
    em->size = offset;
    em->data_end = first_mark >= 0 ? first_mark : offset;
    const std::int64_t tail = em->size - em->data_end;
    em->marks = em->data_after ? 0 : static_cast<int>(tail > INT_MAX ? INT_MAX : tail);
    em->last_data_byte = first_mark >= 0 ? before_mark : last;
    em->checksum = sum.value();
    return 0;
}

int checksum_file(const char* dos_path, std::int64_t length, std::uint64_t* out) {
    char path[PATH_MAX];
    if (length < 0 || !host_path(dos_path, false, path, sizeof path)) return -1;
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct ::stat st;
    byte_sum sum;
    std::int64_t left = length;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok && left > 0) {
        const std::size_t want = left < static_cast<std::int64_t>(sizeof read_buffer) ? static_cast<std::size_t>(left)
                                                                                       : sizeof read_buffer;
        const ssize_t r = ::read(fd, read_buffer, want);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        sum.add(read_buffer, static_cast<std::size_t>(r));
        left -= r;
    }
    ::close(fd);
    if (!ok) return -1;
    *out = sum.value();
    return 0;
}

int cut_file(const char* dos_path, std::int64_t length) {
    char path[PATH_MAX];
    if (length < 0 || !host_path(dos_path, false, path, sizeof path)) return -1;
    int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct ::stat st;
    int rc = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !is_read_only(st))
        rc = st.st_size <= length || (::ftruncate(fd, length) == 0 && ::fsync(fd) == 0) ? 0 : -1;
    if (::close(fd) != 0) rc = -1;
    return rc;
}

long read_at(int handle, std::int64_t offset, void* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = ::pread(handle, buf, n, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

int sync_folder(const char* dos_path) {
    char path[PATH_MAX];
    if (!detail::folder_path(dos_path, path, sizeof path)) return -1;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
    ::close(fd);
    return rc;
}

}  // namespace dos
