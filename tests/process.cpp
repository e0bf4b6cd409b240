// Starting the program under test and collecting what it printed.
#include "tests/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/scratch.h"

extern char** environ;

namespace vantel_test {

std::string vantel_binary() {
    // A command that stands for the program, such as one that runs its
    // Windows build under wine.
    const char* other = std::getenv("VANTEL_TEST_BINARY");
    return other != nullptr && *other != '\0' ? other : VANTEL_BINARY;
}

bool have_tool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

run_result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env) {
    const auto out_path = cwd / ".stdout";
    const auto err_path = cwd / ".stderr";
    // LeakSanitizer cannot run under ptrace; the leak check is left to the
    // runs that are not traced.
    std::vector<std::string> extras = env;
    if (!argv.empty() && argv[0] == "strace") extras.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        merged[var.substr(0, var.find('='))] = var;
    }
    for (const auto& extra : extras) merged[extra.substr(0, extra.find('='))] = extra;
    std::vector<std::string> env_strings;
    for (const auto& [name, var] : merged) env_strings.push_back(var);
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
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    run_result result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

run_result run_vantel_on(const std::string& date, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"faketime", date + " 12:00:00", vantel_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd, {"ASAN_OPTIONS=verify_asan_link_order=0"});
}

}  // namespace vantel_test
