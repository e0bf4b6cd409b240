// Starting the program under test and collecting what it printed.
#include "tests/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/scratch.h"

extern char** environ;

namespace vantel_test {

std::string vantel_binary() { return VANTEL_BINARY; }

bool have_tool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

run_result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env) {
    const auto out_path = cwd / ".stdout";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const auto& extra : env) env_strings.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    run_result result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    std::filesystem::remove(out_path);
    return result;
}

run_result run_vantel_on(const std::string& date, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"faketime", date + " 12:00:00", vantel_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd, {"ASAN_OPTIONS=verify_asan_link_order=0"});
}

}  // namespace vantel_test
