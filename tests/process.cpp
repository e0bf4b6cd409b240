// Starting the program under test and collecting what it printed.
#include "tests/process.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mount.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/scratch.h"
#include "tests/strace_command.h"

extern char** environ;

namespace vantel_test {

const char credit_notice[] =
    "If you find Vantelsweep,\n"
    "useful, please send $5.00 to:\n"
    "\tQuillmere Software Co.\n"
    "\t41 Juniper Row\n"
    "\tEastbrook Vale, EV 10101\n";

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

bool testing_windows_build() {
    const char* windows = std::getenv("VANTEL_TEST_WINDOWS_BUILD");
    return windows != nullptr && *windows != '\0';
}

const std::string& libfaketime() {
    static const std::string path = [] {
        const std::string found = VANTEL_LIBFAKETIME;
        return !found.empty() && ::access(found.c_str(), R_OK) == 0 ? found : std::string();
    }();
    return path;
}

namespace {

// libfaketime keeps the clock of a process and its children in a semaphore
// and a shared-memory object named after the pid of the first process that
// loads it, /dev/shm/sem.faketime_sem_<pid> and /dev/shm/faketime_shm_<pid>,
// and removes them when that process exits normally. A process killed by a
// fault test, or one that execs another program, leaves them behind.
void remove_clock_objects(pid_t pid) {
    const std::string id = std::to_string(pid);
    ::sem_unlink(("/faketime_sem_" + id).c_str());
    ::shm_unlink(("/faketime_shm_" + id).c_str());
}

// Notes a process that a test started, with the real time from just before
// it started to just after it ended ("pid start end", in seconds), for the
// test command (VANTEL_TEST_RUN_LOG), which tells by them the clock
// objects that this run left from those of other processes.
void log_process(pid_t pid, std::chrono::system_clock::time_point start) {
    const char* log = std::getenv("VANTEL_TEST_RUN_LOG");
    if (log == nullptr || *log == '\0') return;
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(ns / 1000000000),
                      static_cast<long long>(ns % 1000000000));
        return std::string(text);
    };
    const std::string line =
        std::to_string(pid) + " " + seconds(start) + " " + seconds(std::chrono::system_clock::now()) + "\n";
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write of a short line with O_APPEND: the lines of tests that run
    // at the same time do not mix.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

bool preloads_libfaketime(const std::vector<std::string>& env) {
    for (const auto& var : env)
        if (var.rfind("LD_PRELOAD=", 0) == 0 && var.find("libfaketime") != std::string::npos) return true;
    return false;
}

}  // namespace

run_result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env) {
    const auto out_path = cwd / ".stdout";
    const auto err_path = cwd / ".stderr";
    // LeakSanitizer cannot run under ptrace; the leak check is left to the
    // runs that are not traced (strace started directly, or by env).
    std::vector<std::string> extras = env;
    if (std::find(argv.begin(), argv.end(), "strace") != argv.end())
        extras.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        merged[var.substr(0, var.find('='))] = var;
    }
    for (const auto& extra : extras) {
        const std::size_t eq = extra.find('=');
        if (eq == std::string::npos)
            merged.erase(extra);
        else
            merged[extra.substr(0, eq)] = extra;
    }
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
    const auto started = std::chrono::system_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Objects named after this pid can only be stale, left by a process
        // that had it before and was killed: libfaketime, which makes its
        // own under this name, would fail on them.
        remove_clock_objects(::getpid());
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The program gets these three alone: a descriptor of the test's
        // kept open by a server that the program starts (wine's) would hold
        // the test's output open after the test.
        ::close_range(3, ~0U, 0);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    run_result result;
    // Waited for without reaping it, so that its pid, still taken, names
    // only what this child made. Having loaded libfaketime first (the
    // processes under it take its objects over), the child left whatever it
    // left of it under its own pid: removed now.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (preloads_libfaketime(extras)) remove_clock_objects(pid);
    log_process(pid, started);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

std::vector<std::string> dated(const std::string& date) {
    // FAKETIME_SHARED, inherited, would tie the clock to objects that
    // another process made; without it, libfaketime makes its own (above).
    return {"LD_PRELOAD=" + libfaketime(), "FAKETIME=@" + date + " 12:00:00", "FAKETIME_SHARED",
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

run_result run_vantel_on(const std::string& date, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args, const std::vector<std::string>& wrap) {
    std::vector<std::string> argv = wrap;
    argv.push_back(vantel_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd, dated(date));
}

void mount_small(const std::filesystem::path& dir, const char* size) {
    const std::string options = std::string("size=") + size;
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()), 0);
}

std::vector<std::string> killed_at(const std::string& calls, int nth) {
    return strace_command().log_discarded().inject(calls, "signal=KILL", nth).argv();
}

std::vector<std::string> killed_at_path(const std::filesystem::path& path, const std::string& calls) {
    return strace_command().log_discarded().on_path(path).trace(calls).inject(calls, "signal=KILL").argv();
}

}  // namespace vantel_test
