// strace command lines, an option at a time.
#include "tests/strace_command.h"

#include <initializer_list>
#include <utility>

namespace vantel_test {

// Collects the words of an strace command line in one vector, in call order. The option methods
// append through add() and return the object, so calls chain, and argv() copies the words out at
// the end.
strace_command::strace_command() : words_{"strace", "-f", "-qq"} {}

strace_command::strace_command(std::vector<std::string> words) : words_(std::move(words)) {}

// Built from the private constructor, so the default words, with their -f, are not included.
strace_command strace_command::attached_to(long pid) {
    return strace_command({"strace", "-qq", "-p", std::to_string(pid)});
}

// Spelling out the vector type selects the constructor that takes words, giving an empty list.
strace_command strace_command::options() { return strace_command(std::vector<std::string>{}); }

strace_command& strace_command::add(std::initializer_list<std::string> words) {
    words_.insert(words_.end(), words);
    return *this;
}

strace_command& strace_command::log(const std::string& file) { return add({"-o", file}); }

// Without -o, strace writes its trace to standard error, among the program's own messages.
strace_command& strace_command::log_discarded() { return log("/dev/null"); }

strace_command& strace_command::whole_strings() { return add({"-xx", "-s", "1048576"}); }

strace_command& strace_command::on_path(const std::filesystem::path& path) { return add({"-P", path.string()}); }

strace_command& strace_command::trace(const std::string& calls) { return add({"-e", "trace=" + calls}); }

strace_command& strace_command::inject(const std::string& calls, const std::string& action) {
    return inject(calls + ":" + action);
}

// strace counts matching calls from 1, so `when` 2 leaves the first untouched.
strace_command& strace_command::inject(const std::string& calls, const std::string& action, int when) {
    return inject(calls + ":" + action + ":when=" + std::to_string(when));
}

strace_command& strace_command::inject(const std::string& rule) { return add({"-e", "inject=" + rule}); }

strace_command& strace_command::with(const strace_command& piece) {
    words_.insert(words_.end(), piece.words_.begin(), piece.words_.end());
    return *this;
}

}  // namespace vantel_test
