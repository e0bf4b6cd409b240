/*
 * Turns the text of a strace log into byte totals and flush counts. Both counters pass a callback
 * to each_call, which reads the stream line by line, has parse_line take each line apart, and
 * joins the halves of a split call before handing it over. count_io adds up results as calls
 * arrive, while count_flushes gathers time spans and groups them once the log is read. Either one
 * reads the stream to its end, so a second count needs a fresh stream.
 */
#include "bench/strace_log.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace bench {

// These names have to match the ones count_io tests for: a name added here alone would be traced
// and then ignored.
const char* const io_calls =
    "read,pread64,readv,preadv,preadv2,write,pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile";
const char* const flush_calls = "fsync,fdatasync,syncfs,sync";

namespace {

// One line of the log, as far as it goes.
struct logged_call {
    long pid = 0;
    double when = -1;  // -ttt: when the line started (the call's start, or its resumption)
    std::string name;
    std::string args;  // after "name(" or after "<... name resumed>"
    bool unfinished = false;
    bool resumed = false;
    bool has_result = false;
    long long result = 0;
    double duration = -1;  // -T
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_spaces(const std::string& s, std::size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
}

bool parse_line(const std::string& line, logged_call& call) {
    std::size_t i = 0;
    skip_spaces(line, i);
    // The pid, padded; a log of one process (no -f) starts with the stamp.
    std::size_t j = i;
    while (j < line.size() && is_digit(line[j])) ++j;
    // Digits count as a pid only if a space follows. In "1798036018.326139 read(" they stop at the
    // point, so the number is left for the stamp below.
    if (j > i && j < line.size() && line[j] == ' ') {
        call.pid = std::strtol(line.c_str() + i, nullptr, 10);
        i = j;
        skip_spaces(line, i);
    }
    if (i < line.size() && is_digit(line[i])) {
        char* end = nullptr;
        call.when = std::strtod(line.c_str() + i, &end);
        i = static_cast<std::size_t>(end - line.c_str());
        skip_spaces(line, i);
    }
    static const std::string resumed_start = "<... ";
    static const std::string resumed_end = " resumed>";
    if (line.compare(i, resumed_start.size(), resumed_start) == 0) {
        const std::size_t name_at = i + resumed_start.size();
        const std::size_t name_end = line.find(resumed_end, name_at);
        if (name_end == std::string::npos) return false;
        call.name = line.substr(name_at, name_end - name_at);
        call.resumed = true;
        i = name_end + resumed_end.size();
    } else {
        const std::size_t open = line.find('(', i);
        if (open == std::string::npos || open == i) return false;
        for (std::size_t k = i; k < open; ++k) {
            const char c = line[k];
            if (!(is_digit(c) || (c >= 'a' && c <= 'z') || c == '_')) return false;
        }
        call.name = line.substr(i, open - i);
        i = open + 1;
    }
    std::string rest = line.substr(i);
    static const std::string unfinished = "<unfinished ...>";
    if (rest.size() >= unfinished.size() &&
        rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
        call.unfinished = true;
        call.args = rest.substr(0, rest.size() - unfinished.size());
        return true;
    }
    // The time spent in the call, " <0.000123>", ends the line under -T.
    if (!rest.empty() && rest.back() == '>') {
        const std::size_t open = rest.rfind(" <");
        if (open != std::string::npos && open + 2 < rest.size() && is_digit(rest[open + 2])) {
            call.duration = std::strtod(rest.c_str() + open + 2, nullptr);
            rest.erase(open);
        }
    }
    // The last " = " is the one before the result: in write(4, "a = b) = 7", 10) = 10 the earlier
    // ones belong to the string.
    const std::size_t equals = rest.rfind(" = ");
    if (equals == std::string::npos) return false;
    call.args = rest.substr(0, equals);
    if (!call.args.empty() && call.args.back() == ')') call.args.pop_back();
    const char* value = rest.c_str() + equals + 3;
    char* end = nullptr;
    // Base 0 takes decimal and 0x results alike. "-1 EAGAIN" gives -1, and "?" converts nothing,
    // so has_result stays false.
    const long long result = std::strtoll(value, &end, 0);
    if (end != value) {
        call.has_result = true;
        call.result = result;
    }
    return true;
}

// The argument at `index` (from 0) of a call's text, read as a number;
// -1 when there is none. Strings, arrays and structures are stepped over
// whole.
long long argument(const std::string& args, int index) {
    int at = 0;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= args.size(); ++k) {
        // A comma is made up past the end so that the last argument is closed like the others.
        const char c = k < args.size() ? args[k] : ',';
        if (c == '"') {
            for (++k; k < args.size() && args[k] != '"'; ++k)
                if (args[k] == '\\') ++k;
            continue;
        }
        if (c == '[' || c == '{' || c == '(') ++depth;
        if (c == ']' || c == '}' || c == ')') --depth;
        // For index 2 of "3, NULL, 4, NULL, 1048576, 0" the second comma sets start, the third
        // ends the argument, and 4 is returned.
        if (c == ',' && depth == 0) {
            if (at == index) {
                std::size_t b = start;
                while (b < k && args[b] == ' ') ++b;
                if (b == k) return -1;
                char* end = nullptr;
                const long long value = std::strtoll(args.c_str() + b, &end, 10);
                return end == args.c_str() + b ? -1 : value;
            }
            ++at;
            start = k + 1;
        }
    }
    return -1;
}

// Reads the log and hands each call, whole, to `done`: a call split by
// another thread's is joined again (its start's stamp and arguments, its
// end's result).
template <typename F>
void each_call(std::istream& log, F done) {
    // Keyed by pid alone, as a thread can be inside only one call at a time. A start that is never
    // resumed stays here and is not handed on.
    std::map<long, logged_call> pending;
    std::string line;
    while (std::getline(log, line)) {
        logged_call call;
        if (!parse_line(line, call)) continue;
        if (call.unfinished) {
            pending[call.pid] = std::move(call);
            continue;
        }
        double resumed_at = -1;
        if (call.resumed) {
            const auto start = pending.find(call.pid);
            // A second half without a matching start is still handed on, with only its own stamp
            // and arguments, and resumed_at stays -1.
            if (start != pending.end() && start->second.name == call.name) {
                resumed_at = call.when;
                call.args = start->second.args + call.args;
                call.when = start->second.when;
                pending.erase(start);
            }
        }
        done(call, resumed_at);
    }
}

bool is_console(long long fd) { return fd == 1 || fd == 2; }

}  // namespace

io_totals count_io(std::istream& log) {
    static const std::set<std::string> reads = {"read", "pread64", "readv", "preadv", "preadv2"};
    static const std::set<std::string> writes = {"write", "pwrite64", "writev", "pwritev", "pwritev2"};
    io_totals totals;
    each_call(log, [&](const logged_call& call, double) {
        // Drops errors and end of file, and keeps a negative result from wrapping to a huge
        // unsigned count.
        if (!call.has_result || call.result <= 0) return;
        const auto bytes = static_cast<std::uint64_t>(call.result);
        if (reads.count(call.name) != 0) {
            totals.read += bytes;
        } else if (writes.count(call.name) != 0) {
            if (!is_console(argument(call.args, 0))) totals.written += bytes;
        } else if (call.name == "copy_file_range" || call.name == "sendfile") {
            totals.read += bytes;
            const long long out = argument(call.args, call.name == "sendfile" ? 0 : 2);
            if (!is_console(out)) totals.written += bytes;
        }
    });
    return totals;
}

flush_totals count_flushes(std::istream& log) {
    static const std::set<std::string> flushes = {"fsync", "fdatasync", "syncfs", "sync"};
    flush_totals totals;
    std::vector<std::pair<double, double>> spans;
    each_call(log, [&](const logged_call& call, double resumed_at) {
        if (flushes.count(call.name) == 0) return;
        ++totals.calls[call.name];
        ++totals.total;
        const double start = call.when;
        double end = start;
        if (call.duration >= 0) end = start + call.duration;
        // A joined call may have both a duration and a resumption stamp, and the later end wins.
        // Otherwise resumed_at is -1 and changes nothing.
        end = std::max(end, resumed_at);
        spans.emplace_back(start, end);
    });
    // A split call arrives when it ends, so a long flush can come after shorter ones that began
    // later. The sweep below needs them by start.
    std::sort(spans.begin(), spans.end());
    double open_until = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        // A span that starts exactly when the group ends opens a new one. The k == 0 test matters
        // for a log without stamps, whose starts of -1 lie below the initial 0.
        if (k == 0 || spans[k].first >= open_until) {
            ++totals.barriers;
            open_until = spans[k].second;
        } else {
            // Keeps the later end: with 10.000 to 10.100 open, a flush ending at 10.015 must not
            // shorten the group, or one starting at 10.020 would count as a second barrier.
            open_until = std::max(open_until, spans[k].second);
        }
    }
    return totals;
}

}  // namespace bench
