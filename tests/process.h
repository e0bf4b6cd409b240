// Runs the built vantel as a process on the scratch drives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantel_test {

struct run_result {
    int status = -1;   // exit status, or 128 + signal
    std::string out;   // standard output
    std::string err;   // standard error
    double seconds = 0;
};

// The credit notice that a run shows after its pause.
extern const char credit_notice[];

// The built program (or the command in VANTEL_TEST_BINARY, when it is set),
// and the tools that wrap it.
std::string vantel_binary();
bool have_tool(const char* name);

// True when VANTEL_TEST_BINARY runs the Windows build (vantel.exe under
// wine): tools/windows_test.sh sets VANTEL_TEST_WINDOWS_BUILD. Cases that
// need what only the POSIX build has, or what wine does out of strace's
// sight, skip themselves then.
bool testing_windows_build();

// Runs `argv` (a program and its arguments) in `cwd`, with standard input
// from /dev/null, and the environment of this process changed by `env`:
// "NAME=value" sets NAME, a bare "NAME" removes it.
run_result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env = {});

// libfaketime's preload library, found when the tests were configured, or
// "" when it is not installed; the tests that set the date skip without it.
const std::string& libfaketime();

// The environment for run() that starts the local clock of the program at
// noon of `date` ("1992-06-15") and lets it run from there: libfaketime
// preloaded with FAKETIME="@1992-06-15 12:00:00". Every process of the
// command gets it, a wrapper such as strace too, and passes it on.
std::vector<std::string> dated(const std::string& date);

// Runs vantel with `args` and its local date set to noon of `date`, under
// `wrap` (a command that runs it, such as strace or setpriv) when given.
run_result run_vantel_on(const std::string& date, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args = {}, const std::vector<std::string>& wrap = {});

// A tmpfs of `size` ("1m", "64k") mounted on `dir`, a drive that fills up:
// a fatal failure of the test when it cannot be mounted.
void mount_small(const std::filesystem::path& dir, const char* size);

// A `wrap` for run_vantel_on(): strace, killing the program at its `nth`
// call of any of `calls` ("rename,renameat,renameat2").
std::vector<std::string> killed_at(const std::string& calls, int nth);

// A `wrap` for run_vantel_on(): strace, killing the program at its first
// call of any of `calls` on the host file `path` (a rename matches by its
// first name).
std::vector<std::string> killed_at_path(const std::filesystem::path& path, const std::string& calls);

}  // namespace vantel_test
