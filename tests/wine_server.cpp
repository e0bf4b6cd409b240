// The Windows build's side of the end-to-end tests (wine_server.h).
#include "tests/wine_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/scratch.h"

namespace vantel_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool traced(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    return false;
}

}  // namespace

background::background(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argp[0], argp.data());
        ::_exit(127);
    }
}

background::~background() { stop(SIGTERM); }

void background::stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// The environment that wine's own commands get, as tools/wine-vantel gives
// it to the program: the temporary folder where its server's socket is.
std::vector<std::string> wine_env() {
    const char* tmp = std::getenv("VANTEL_WINE_TMPDIR");
    if (tmp == nullptr || *tmp == '\0') return {};
    return {std::string("TMPDIR=") + tmp};
}

// The wine server of this wine prefix, started (kept running) when there is
// none; -1 when it cannot be found.
pid_t wine_server(const fs::path& cwd) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') return -1;
    const std::string want = std::string("WINEPREFIX=") + prefix;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string comm = read_file(entry.path() / "comm");
            if (comm != "wineserver\n" && comm != "wineserver64\n") continue;
            const std::string env = read_file(entry.path() / "environ");
            std::istringstream vars(env);
            for (std::string var; std::getline(vars, var, '\0');)
                if (var == want) return static_cast<pid_t>(std::stol(pid));
        }
        run({"wineserver", "-p"}, cwd, wine_env());
    }
    return -1;
}

// The processes of this wine prefix's programs (the server's clients:
// wine's own services, and any program run), by pid.
std::vector<pid_t> wine_programs() {
    std::vector<pid_t> found;
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') return found;
    const std::string want = std::string("WINEPREFIX=") + prefix;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_file(entry.path() / "cmdline");
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        if (!ends_with(program, ".exe")) continue;
        std::istringstream vars(read_file(entry.path() / "environ"));
        for (std::string var; std::getline(vars, var, '\0');)
            if (var == want) found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// A wine server started again after a crash, and the programs run only
// once wine's own services are up, as a system runs its users' programs
// once it has started: until wine's mount manager answers, a folder's
// volume serial number reads as 0, and a run would take drive A: for
// another floppy.
void restart_wine(const fs::path& cwd) {
    run({"wineserver", "-p"}, cwd, wine_env());
    const auto answers = [&] {
        return run({"wine", "cmd", "/c", "vol", "z:"}, cwd, wine_env()).out.find("Serial Number") != std::string::npos;
    };
    const bool up = wait_until(answers, 60s);
    EXPECT_TRUE(up) << "wine's mount manager did not start";
}

// strace attached to the wine server, which makes the Windows build's file
// system calls (its opens, renames, deletions) itself.
std::unique_ptr<background> trace_wine_server(pid_t server, const strace_command& options) {
    auto tracer = std::make_unique<background>(strace_command::attached_to(server).with(options).argv());
    if (!wait_until([&] { return traced(server); })) return nullptr;
    return tracer;
}

}  // namespace vantel_test
