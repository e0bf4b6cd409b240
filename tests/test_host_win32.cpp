// The unit tests' host calls on Windows.
#include "tests/test_host.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantel_test {

bool posix_host() { return false; }

void set_env(const char* name, const char* value) { _putenv_s(name, value); }
void unset_env(const char* name) { _putenv_s(name, ""); }

bool drop_root() { return false; }

std::filesystem::path make_scratch_folder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned n = 0; n < 1000; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "%lu-%u", GetCurrentProcessId(), n);
        const std::filesystem::path dir = base / (scratch_prefix() + name);
        std::error_code ec;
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
    std::fflush(stdout);
    _dup2(kept, _fileno(stdout));
    _close(kept);
}

bool can_mount_tmpfs() { return false; }
bool mount_tmpfs(const std::filesystem::path&, const char*) { return false; }
void unmount(const std::filesystem::path&) {}

}  // namespace vantel_test
