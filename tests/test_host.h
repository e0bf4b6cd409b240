// What the unit tests need of the host they run on, one file for each kind
// of host (test_host_posix.cpp, test_host_win32.cpp), chosen by the build.
#pragma once

#include <filesystem>
#include <string>

namespace vantel_test {

// True on a POSIX host: cases that need its devices, links or mounts are
// skipped elsewhere.
bool posix_host();

void set_env(const char* name, const char* value);
void unset_env(const char* name);

// In a child process of a test that needs permission bits to apply: when
// this process is root, it takes the account of user 1000 (and no group of
// root's). False when that fails, or the host has no such accounts.
bool drop_root();

// The start of the name of every folder that the tests make in the
// temporary folder: "vantel-test-", followed by the id of the test
// command's run when it gives one (VANTEL_TEST_RUN), so that what a run
// leaves behind can be told from what others leave.
std::string scratch_prefix();

// A new folder of the test's own under the temporary folder.
std::filesystem::path make_scratch_folder();

// Keeps this process's standard output, and gives it back to it: a test
// that sent it to a file in its scratch folder neither keeps that file open
// (which on Windows keeps the folder from being removed) nor the output of
// the tests after it.
int keep_stdout();
void give_back_stdout(int kept);

// The modification time of a file or folder in the host's finest steps
// (std::filesystem gives whole seconds on some hosts), from an epoch of the
// host's own; -1 when it cannot be looked at.
long long modification_time(const std::filesystem::path& path);

// Gives `to` the modification time of `from`, in the host's finest steps;
// either may be a folder (whose times std::filesystem cannot set on every
// host). False when that fails.
bool copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether this process may mount a tmpfs (root, with the capability), and
// mounting one of `size` ("64k") on `dir`.
bool can_mount_tmpfs();
bool mount_tmpfs(const std::filesystem::path& dir, const char* size);
void unmount(const std::filesystem::path& dir);

}  // namespace vantel_test
