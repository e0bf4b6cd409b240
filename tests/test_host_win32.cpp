// The unit tests' host calls on Windows.
#include "tests/test_host.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantel_test {

// Supplies the host functions through the Windows API and the C runtime. File times go through
// handles from open_times, which reading and copying share. Dropping root and mounting a tmpfs are
// answered with false, so that tests needing them can skip.
bool posix_host() { return false; }

void set_env(const char* name, const char* value) { _putenv_s(name, value); }
// Given an empty value, _putenv_s removes the variable.
void unset_env(const char* name) { _putenv_s(name, ""); }

bool drop_root() { return false; }

namespace {

// Folders open only with backup semantics.
HANDLE open_times(const std::filesystem::path& path, DWORD access) {
    return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool written_time(const std::filesystem::path& path, FILETIME* written) {
    const HANDLE h = open_times(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileTime(h, nullptr, nullptr, written) != 0;
    CloseHandle(h);
    return got;
}

}  // namespace

long long modification_time(const std::filesystem::path& path) {
    FILETIME written;
    if (!written_time(path, &written)) return -1;
    // Widened before the shift, because a 32-bit value cannot be shifted by 32. High 1 and low 5
    // give 4294967301, counted in steps of 100 nanoseconds.
    return static_cast<long long>((static_cast<unsigned long long>(written.dwHighDateTime) << 32) |
                                  written.dwLowDateTime);
}

bool copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    FILETIME written;
    const HANDLE target = written_time(from, &written) ? open_times(to, FILE_WRITE_ATTRIBUTES) : INVALID_HANDLE_VALUE;
    if (target == INVALID_HANDLE_VALUE) return false;
    // The two null arguments leave the creation and access times as they are.
    const bool set = SetFileTime(target, nullptr, nullptr, &written) != 0;
    CloseHandle(target);
    return set;
}

std::filesystem::path make_scratch_folder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned n = 0; n < 1000; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "%lu-%u", GetCurrentProcessId(), n);
        const std::filesystem::path dir = base / (scratch_prefix() + name);
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so the loop goes on to
        // the next number; after 1000 tries the caller gets an empty path.
        if (std::filesystem::create_directory(dir, ec)) return dir;
    }
    return {};
}

int keep_stdout() {
    std::fflush(stdout);
    return _dup(_fileno(stdout));
}

void give_back_stdout(int kept) {
    if (kept < 0) return;
    // Text still buffered belongs to wherever the test sent its output, so it is written out
    // before the descriptor changes.
    std::fflush(stdout);
    _dup2(kept, _fileno(stdout));
    _close(kept);
}

bool can_mount_tmpfs() { return false; }
bool mount_tmpfs(const std::filesystem::path&, const char*) { return false; }
// Does nothing, but must exist because TearDown calls it on every host.
void unmount(const std::filesystem::path&) {}

}  // namespace vantel_test
