// The screen, the pause and the end of the program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/dos.h"
#include "platform/seams.h"

namespace dos {

void start_console() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
}

void clrscr() {
    std::fflush(stdout);
    // The controlling terminal, not standard output: redirected output must
    // not receive terminal codes.
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    static const char clear[] = "\033[H\033[2J";
    [[maybe_unused]] ssize_t ignored = ::write(fd, clear, sizeof clear - 1);
    ::close(fd);
}

void sleep(unsigned seconds) {
    std::fflush(stdout);
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(seconds);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

namespace {
seams::exit_hook exit_override = nullptr;
}  // namespace

void seams::set_exit_hook(exit_hook hook) { exit_override = hook; }

void exit(int status) {
    std::fflush(stdout);
    close_all_streams();
    if (exit_override != nullptr) exit_override(status);
    std::exit(status & 0xFF);
}

}  // namespace dos
