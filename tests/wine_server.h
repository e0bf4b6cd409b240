// The Windows build's side of the end-to-end tests: processes in the
// background, and the wine server that makes the Windows build's file
// system calls, found, traced (strace attached to it, to hold or stop it at
// a call) and started again after a crash.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/strace_command.h"

namespace vantel_test {

// Waits up to `limit` for `done` to hold.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A process started in the background, with no output, ended by a signal.
class background {
public:
    explicit background(const std::vector<std::string>& argv);
    background(const background&) = delete;
    background& operator=(const background&) = delete;
    ~background();
    pid_t pid() const { return pid_; }
    // Signals it (unless it has ended) and waits for its end.
    void stop(int signal);

private:
    pid_t pid_ = -1;
};

// The environment that wine's own commands get, as tools/wine-vantel gives
// it to the program: the temporary folder where its server's socket is.
std::vector<std::string> wine_env();

// The wine server of this wine prefix, started (kept running) when there is
// none; -1 when it cannot be found.
pid_t wine_server(const std::filesystem::path& cwd);

// The processes of this wine prefix's programs (the server's clients:
// wine's own services, and any program run), by pid.
std::vector<pid_t> wine_programs();

// A wine server started again after a crash, and the programs run only
// once wine's own services are up (see wine_server.cpp).
void restart_wine(const std::filesystem::path& cwd);

// strace attached to the wine server, which makes the Windows build's file
// system calls (its opens, renames, deletions) itself; null when it could
// not be attached.
std::unique_ptr<background> trace_wine_server(pid_t server, const strace_command& options);

}  // namespace vantel_test
