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

// The built program (or the command in VANTEL_TEST_BINARY, when it is set),
// and the tools that wrap it.
std::string vantel_binary();
bool have_tool(const char* name);

// Runs `argv` (a program and its arguments) in `cwd`, with standard input
// from /dev/null, and the environment of this process plus `env`.
run_result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env = {});

// Runs vantel with the local date set to `date` ("1992-06-15").
run_result run_vantel_on(const std::string& date, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args = {});

}  // namespace vantel_test
