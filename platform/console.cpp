// The screen, the pause and the end of the program.
#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "host.h"
#include "platform/seams.h"

namespace dos {

void start_console() { host::console_start(); }

void clrscr() {
    std::fflush(stdout);
    host::clear_screen();
}

void sleep(unsigned seconds) {
    std::fflush(stdout);
    host::sleep_seconds(seconds);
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
