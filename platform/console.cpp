// The screen, the pause and the end of the program.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "host.h"
#include "platform/seams.h"

namespace dos {

void start_console() { host::console_start(); }

namespace {

// The first line the console got, as it came.
char first_line[240] = "";
// Counts the characters without the terminator, so it stops at 239 for the 240-byte buffer.
std::size_t first_len = 0;
bool first_whole = false;

// Gathers the line across calls, from normal and error output alike: "van" and then "tel\nmore"
// leave "vantel". Characters past the buffer are dropped, but the scan still goes on to the
// newline.
void note_first_line(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n && !first_whole; ++i) {
        if (text[i] == '\n') {
            first_whole = true;
        } else if (first_len + 1 < sizeof first_line) {
            first_line[first_len++] = text[i];
            first_line[first_len] = '\0';
        }
    }
}

}  // namespace

// False, with `out` untouched, until a newline has been printed; a line longer than `size` allows
// is cut short.
bool first_printed_line(char* out, std::size_t size) {
    if (!first_whole || size == 0) return false;
    std::snprintf(out, size, "%s", first_line);
    return true;
}

namespace {

int print_to(bool to_errors, const char* format, std::va_list args) {
    // A line of console text fits here; a longer text takes a buffer of its
    // own.
    char local[512];
    std::va_list again;
    // The first vsnprintf uses up `args`, so a second pass over the arguments needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    int rc = -1;
    // `n` leaves out the terminator: 511 characters still fit here, 512 take the heap buffer.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof local) {
        note_first_line(local, static_cast<std::size_t>(n));
        rc = host::console_write(local, static_cast<std::size_t>(n), to_errors);
    } else if (n >= 0) {
        auto* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (text != nullptr && std::vsnprintf(text, static_cast<std::size_t>(n) + 1, format, again) == n) {
            note_first_line(text, static_cast<std::size_t>(n));
            rc = host::console_write(text, static_cast<std::size_t>(n), to_errors);
        }
        std::free(text);
    }
    va_end(again);
    // A failed format, allocation or write all end as -1, since `rc` starts there.
    return rc == 0 ? n : -1;
}

}  // namespace

int printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = print_to(false, format, args);
    va_end(args);
    return n;
}

int eprintf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = print_to(true, format, args);
    va_end(args);
    return n;
}

int append_run_log(const char* line, char* why, std::size_t why_size) {
    return host::append_run_log(line, why, why_size);
}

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
void (*exit_action)(int, void*) = nullptr;
void* exit_context = nullptr;
}  // namespace

void set_exit_action(void (*action)(int status, void* context), void* context) {
    exit_action = action;
    // Without an action no context is kept, so exit_action_context() cannot return a pointer to
    // state that is gone.
    exit_context = action != nullptr ? context : nullptr;
}

void* exit_action_context() { return exit_context; }

void seams::set_exit_hook(exit_hook hook) { exit_override = hook; }

void exit(int status) {
    std::fflush(stdout);
    close_all_streams();
    if (exit_action != nullptr) {
        void (*action)(int, void*) = exit_action;
        void* context = exit_context;
        // Cleared before the call, so an action that itself ends in exit() is not run a second
        // time.
        exit_action = nullptr;
        exit_context = nullptr;
        action(status, context);
        std::fflush(stdout);
    }
    // A hook that returns does not stop the exit.
    if (exit_override != nullptr) exit_override(status);
    // Keeps the low eight bits: 256 becomes 0, -1 becomes 255.
    std::exit(status & 0xFF);
}

}  // namespace dos
