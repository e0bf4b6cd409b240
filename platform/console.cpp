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
void (*exit_action)(int) = nullptr;
}  // namespace

void set_exit_action(void (*action)(int status)) { exit_action = action; }

void seams::set_exit_hook(exit_hook hook) { exit_override = hook; }

void exit(int status) {
    std::fflush(stdout);
    close_all_streams();
    if (exit_action != nullptr) {
        void (*action)(int) = exit_action;
        exit_action = nullptr;
        action(status);
        std::fflush(stdout);
    }
    if (exit_override != nullptr) exit_override(status);
    std::exit(status & 0xFF);
}

}  // namespace dos
