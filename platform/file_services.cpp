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

namespace dos {
namespace {

bool host_stat(const char* dos_path, char* path, struct ::stat* st) {
    return host_path(dos_path, false, path, PATH_MAX) && ::stat(path, st) == 0;
}

bool is_read_only(const struct ::stat& st) { return (st.st_mode & S_IWUSR) == 0; }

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

int copy_permissions(const char* from, const char* to) {
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    struct ::stat from_st;
    struct ::stat to_st;
    if (!host_stat(from, from_path, &from_st) || !host_stat(to, to_path, &to_st)) return -1;
    return ::chmod(to_path, from_st.st_mode & 07777) == 0 ? 0 : -1;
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
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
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

int last_byte(const char* dos_path) {
    char path[PATH_MAX];
    if (!host_path(dos_path, false, path, sizeof path)) return -1;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = -1;
    struct ::stat st;
    unsigned char byte = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &byte, 1, st.st_size - 1) == 1)
        result = byte;
    ::close(fd);
    return result;
}

int cut_file(const char* dos_path, std::int64_t length) {
    char path[PATH_MAX];
    struct ::stat st;
    if (length < 0 || !host_stat(dos_path, path, &st)) return -1;
    if (st.st_size <= length) return 0;
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::ftruncate(fd, length) == 0 && ::fsync(fd) == 0 ? 0 : -1;
    if (::close(fd) != 0) rc = -1;
    return rc;
}

int sync_folder(const char* dos_path) {
    char path[PATH_MAX];
    if (!host_path(dos_path, true, path, sizeof path)) return -1;
    struct ::stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        char* slash = std::strrchr(path, '/');
        if (slash == nullptr) {
            std::strcpy(path, ".");
        } else if (slash == path) {
            path[1] = '\0';
        } else {
            *slash = '\0';
        }
    }
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
    ::close(fd);
    return rc;
}

}  // namespace dos
