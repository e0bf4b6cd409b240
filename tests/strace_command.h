// strace command lines, for the tests that run the program with faults
// injected into its system calls, that count its calls or record them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantel_test {

// An strace command, built an option at a time: each call adds its options
// after those already given, so that the words come out in the order the
// calls were made. Its argv() is a `wrap` for run_vantel_on() and the like,
// or, with the program and its arguments after it, a command for run().
//
//   strace_command().log("/dev/null").on_path(p).trace("fsync").inject("fsync", "error=EIO", 2).argv()
//   == {"strace", "-f", "-qq", "-o", "/dev/null", "-P", p, "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"}
//
// An action of inject() is one of strace's: "error=EIO", "signal=KILL",
// "retval=0", "delay_enter=N" or "delay_exit=N" (microseconds).
class strace_command {
public:
    // strace following every thread and child process of what it runs (-f),
    // its own messages silenced (-qq).
    strace_command();

    // strace -qq attached to the running process `pid` (-p), which it
    // follows from then on.
    static strace_command attached_to(long pid);

    // Options alone, neither strace nor -f -qq before them: a piece that
    // with() adds to a command.
    static strace_command options();

    // -o FILE: the log of the calls traced.
    strace_command& log(const std::string& file);
    // -o /dev/null: no log.
    strace_command& log_discarded();
    // -xx -s 1048576: every string argument in the log, in hex and whole
    // (up to 1 MiB), for a reader to take byte for byte.
    strace_command& whole_strings();
    // -P PATH: only the calls on `path` (a rename by its first name).
    strace_command& on_path(const std::filesystem::path& path);
    // -e trace=CALLS: only the calls `calls` ("rename,renameat,renameat2").
    strace_command& trace(const std::string& calls);
    // -e inject=CALLS:ACTION: `action` at every call of any of `calls`.
    strace_command& inject(const std::string& calls, const std::string& action);
    // -e inject=CALLS:ACTION:when=N: `action` at the `when`-th call.
    strace_command& inject(const std::string& calls, const std::string& action, int when);
    // -e inject=RULE, the rule whole: "CALLS:ACTION" or "CALLS:ACTION:when=N".
    strace_command& inject(const std::string& rule);
    // The options of `piece`, after these.
    strace_command& with(const strace_command& piece);

    // The command, or the options alone of one made by options().
    std::vector<std::string> argv() const { return words_; }

private:
    explicit strace_command(std::vector<std::string> words);
    strace_command& add(std::initializer_list<std::string> words);

    std::vector<std::string> words_;
};

}  // namespace vantel_test
