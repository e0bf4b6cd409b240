// Reading a run's system calls into file-system operations, and the crash
// states that the persistence model allows after them.
#include "tests/crash_trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "tests/scratch.h"

namespace vantel_test {

namespace {

// One line of strace's log: the call, its arguments as written, its result.
struct call_line {
    std::string name;
    std::vector<std::string> args;
    long long result = -1;
    std::string error;      // a failed call's error: "ENOSPC"
    bool injected = false;  // strace made it fail ("(INJECTED)")
};

// What a line of the log is.
enum class parsed {
    call,       // a call and its result
    no_result,  // a call that never returned ("= ?"): the process ended in it
    unreadable, // not a call as the reader knows them
};

// Splits "name(a, b, c) = r" at the commas outside quotes and brackets.
parsed parse_line(const std::string& line, call_line* out) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0) return parsed::unreadable;
    out->name = line.substr(0, paren);
    if (out->name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        return parsed::unreadable;
    out->args.clear();
    std::string arg;
    int depth = 0;
    bool quoted = false;
    std::size_t i = paren + 1;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            arg += c;
            if (c == '\\' && i + 1 < line.size()) {
                arg += line[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            arg += c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
            arg += c;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
            arg += c;
        } else if (c == ')' && depth == 0) {
            break;
        } else if (c == ',' && depth == 0) {
            out->args.push_back(arg);
            arg.clear();
            if (i + 1 < line.size() && line[i + 1] == ' ') ++i;
        } else {
            arg += c;
        }
    }
    if (i >= line.size()) return parsed::unreadable;
    if (!arg.empty() || !out->args.empty()) out->args.push_back(arg);
    const std::size_t eq = line.find("= ", i);
    if (eq == std::string::npos) return parsed::unreadable;
    const std::string result = line.substr(eq + 2);
    if (!result.empty() && result[0] == '?') return parsed::no_result;
    const std::size_t digits = result.find_first_not_of('-');
    if (digits == std::string::npos || digits > 1 || !std::isdigit(static_cast<unsigned char>(result[digits])))
        return parsed::unreadable;
    out->result = std::stoll(result);
    out->error.clear();
    out->injected = false;
    if (out->result < 0) {
        // "-1 ENOSPC (No space left on device) (INJECTED)"
        const std::size_t word = result.find(' ');
        if (word != std::string::npos) out->error = result.substr(word + 1, result.find(' ', word + 1) - word - 1);
        out->injected = result.find("(INJECTED)") != std::string::npos;
    }
    return parsed::call;
}

// Whether `flag` is one of the flags written in `text` ("A|B|C", within an
// argument such as "flags=A|B" or "{flags=A|B, ...}").
bool names_flag(const std::string& text, const char* flag) {
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
            continue;
        }
        if (word == flag) return true;
        word.clear();
    }
    return false;
}

// One line of a log that strace wrote while following threads (-f): "PID "
// before the call (padded with spaces); a call that another thread's line
// interrupted, in two lines, "PID name(args <unfinished ...>" and later
// "PID <... name resumed>rest"; and "PID +++ exited ...", "PID --- SIGNAL
// ..." for what befell a thread. A log of a single thread has no pids.
class thread_lines {
public:
    enum class kind {
        call,     // a whole call, its result with it
        started,  // a call whose result is to come: its start, in `line`
        skip,
        refused,
    };

    // The next line of the log as one whole line of a call, in `line`, with
    // the thread that made it; a call is whole once its result appears.
    // `now` is how many operations the trace holds as the line is read, and
    // `started` gets how many it held when the call was made.
    kind take(const std::string& raw, std::size_t now, std::string* line, long* pid, std::size_t* started,
              std::string* error) {
        *started = now;
        std::size_t at = 0;
        *pid = 0;
        if (!raw.empty() && std::isdigit(static_cast<unsigned char>(raw[0]))) {
            at = raw.find_first_not_of("0123456789");
            if (at == std::string::npos || raw[at] != ' ') return refuse("no call after the pid", raw, error);
            *pid = std::stol(raw.substr(0, at));
            at = raw.find_first_not_of(' ', at);
            if (at == std::string::npos) return refuse("no call after the pid", raw, error);
        }
        std::string rest = raw.substr(at);
        if (rest.rfind("+++ ", 0) == 0 || rest.rfind("--- ", 0) == 0) return kind::skip;
        static const std::string resumed_start = "<... ";
        static const std::string resumed_end = " resumed>";
        static const std::string unfinished = " <unfinished ...>";
        if (rest.rfind(resumed_start, 0) == 0) {
            const std::size_t end = rest.find(resumed_end);
            if (end == std::string::npos) return refuse("a resumed call without its name", raw, error);
            const std::string name = rest.substr(resumed_start.size(), end - resumed_start.size());
            auto it = pending_.find(*pid);
            if (it == pending_.end()) return refuse("a call resumed that never started", raw, error);
            const std::string& begun = it->second.first;
            if (begun.substr(0, begun.find('(')) != name)
                return refuse("a call resumed that is not the one its thread started: " + begun, raw, error);
            rest = begun + rest.substr(end + resumed_end.size());
            *started = it->second.second;
            pending_.erase(it);
        }
        if (rest.size() >= unfinished.size() &&
            rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            if (pending_.count(*pid)) return refuse("a second call started in a thread in a call", raw, error);
            *line = rest.substr(0, rest.size() - unfinished.size());
            pending_[*pid] = {*line, *started};
            return kind::started;
        }
        *line = std::move(rest);
        return kind::call;
    }

private:
    static kind refuse(const std::string& why, const std::string& raw, std::string* error) {
        *error = "can't follow (" + why + "): " + raw.substr(0, 300);
        return kind::refused;
    }

    // Each thread's call that awaits its result, as far as it was written,
    // and the operations made before it. A call still awaiting its result
    // at the log's end never returned.
    std::map<long, std::pair<std::string, std::size_t>> pending_;
};

// The bytes of a string argument that strace wrote with -xx: "\x61\x62".
bool unquote(const std::string& arg, std::string* bytes) {
    bytes->clear();
    if (arg.size() < 2 || arg.front() != '"') return false;
    const std::size_t end = arg.rfind('"');
    // A string that strace cut short ends in "...", after its quote.
    if (end == 0 || end + 1 != arg.size()) return false;
    for (std::size_t i = 1; i < end;) {
        if (arg[i] == '\\' && i + 3 < end && arg[i + 1] == 'x') {
            bytes->push_back(static_cast<char>(std::stoi(arg.substr(i + 2, 2), nullptr, 16)));
            i += 4;
        } else {
            bytes->push_back(arg[i]);
            ++i;
        }
    }
    return true;
}

bool has_flag(const std::string& flags, const char* flag) {
    std::istringstream in(flags);
    std::string one;
    while (std::getline(in, one, '|'))
        if (one == flag) return true;
    return false;
}

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

struct open_file {
    enum class kind { file, folder } what = kind::file;
    int file = -1;
    std::string path;
    bool append = false;
    std::int64_t position = 0;
};

class trace_reader {
public:
    trace_reader(fs_trace* t, const std::filesystem::path& keep) : t_(t), keep_(keep.string()) {
        for (std::size_t f = 0; f < t->bytes_before.size(); ++f) bytes_[static_cast<int>(f)] = t->bytes_before[f];
    }

    bool read(const std::string& log, std::string* error) {
        std::ifstream in(log);
        std::string raw;
        thread_lines lines;
        while (std::getline(in, raw)) {
            std::string line;
            long pid = 0;
            const thread_lines::kind k = lines.take(raw, t_->ops.size(), &line, &pid, &started_, error);
            if (k == thread_lines::kind::refused) return false;
            if (k == thread_lines::kind::skip) continue;
            // Threads are numbered as they first make a call: 0 is the
            // run's own. The calls that the others make are noted as they
            // start, whether or not they return.
            thread_ = threads_.emplace(pid, static_cast<int>(threads_.size())).first->second;
            if (k == thread_lines::kind::started) {
                seen_call(line.substr(0, line.find('(')));
                continue;
            }
            call_line c;
            const parsed p = parse_line(line, &c);
            if (p == parsed::unreadable) {
                *error = "can't read: " + raw.substr(0, 300);
                return false;
            }
            seen_call(c.name);
            // A call that the process's end cut short is left out: a sync
            // covers nothing unless it returned, and any other call that
            // changed a file after all would show where the explorer checks
            // the files that a stopped run left against its record.
            if (p == parsed::no_result) continue;
            // strace counts calls for its injections in each thread apart.
            const int nth = ++calls_[{thread_, c.name}];
            const std::size_t ops_before = t_->ops.size();
            if (!take(c, nth)) {
                *error = "can't follow: " + line.substr(0, 300);
                return false;
            }
            // (A call whose start came before another thread's op is no
            // place to stop after that op.)
            if (thread_ == 0 && t_->ops.size() == ops_before && started_ == ops_before) quiet_.push_back({c.name, nth});
        }
        // The threads share the run's descriptors; a process of its own
        // (a fork) has others, which the model does not follow.
        for (const auto& [pid, thread] : threads_) {
            if (thread != 0 && sharing_.count(pid) == 0) {
                *error = "can't follow: pid " + std::to_string(pid) + " does not share the run's descriptors";
                return false;
            }
        }
        // Flushes in flight together return in whatever order the disk
        // takes them: each batch is given in one order, each of its syncs
        // covering what came before the first of them was called, so that
        // the same run recorded twice reads the same. Between their calls
        // only syncs were made, so that no operation is covered otherwise.
        for (const auto& [from, to] : batches_) {
            const auto first = t_->ops.begin() + static_cast<std::ptrdiff_t>(from);
            const auto last = t_->ops.begin() + static_cast<std::ptrdiff_t>(to);
            std::stable_sort(first, last, [](const fs_op& a, const fs_op& b) {
                return std::tie(a.what, a.file, a.folder, a.disk) < std::tie(b.what, b.file, b.folder, b.disk);
            });
            std::size_t covers = from;
            for (auto it = first; it != last; ++it) covers = std::min(covers, it->covers);
            for (auto it = first; it != last; ++it) it->covers = covers;
        }
        return true;
    }

private:
    // A call of the run's first thread, other than one that starts a
    // thread or a flush of its own among the others', ends a batch of
    // flushes; the calls that the other threads make are noted as they
    // start, whether or not they return.
    void seen_call(const std::string& name) {
        if (thread_ != 0) {
            t_->calls_of_threads.insert(name);
        } else if (name != "clone" && name != "clone3" && name != "fsync" && name != "fdatasync" && name != "syncfs") {
            batch_open_ = false;
        }
    }

    static bool is_sync(const fs_op& op) {
        return op.what == fs_op::kind::file_sync || op.what == fs_op::kind::folder_sync ||
               op.what == fs_op::kind::disk_sync;
    }

    int disk_of(const std::string& path) const {
        for (std::size_t d = 0; d < t_->disks.size(); ++d) {
            const std::string root = t_->disks[d].string();
            if (path == root || path.rfind(root + "/", 0) == 0) return static_cast<int>(d);
        }
        return -1;
    }

    std::int64_t size_of(int file) const {
        auto it = bytes_.find(file);
        return it == bytes_.end() ? 0 : static_cast<std::int64_t>(it->second.size());
    }

    void add(fs_op op, const call_line& c, int nth) {
        op.call = c.name;
        op.nth = nth;
        op.thread = thread_;
        op.covers = started_;
        if (thread_ == 0) {
            for (auto it = quiet_.rbegin(); it != quiet_.rend() && op.call_before.empty(); ++it) {
                if (it->first == c.name) continue;
                op.call_before = it->first;
                op.nth_before = it->second;
            }
        }
        quiet_.clear();
        // Syncs, one after another with no call of the first thread's
        // between (but those that start the threads, and its own syncs),
        // are a batch in flight together.
        const std::size_t at = t_->ops.size();
        if (is_sync(op)) {
            if (!batch_open_ || batches_.empty() || batches_.back().second != at) batches_.push_back({at, at});
            batches_.back().second = at + 1;
            batch_open_ = true;
        } else {
            batch_open_ = false;
        }
        // The files' bytes as the run goes, for where an appending write lands.
        if (op.what == fs_op::kind::write) {
            std::string& b = bytes_[op.file];
            const auto end = static_cast<std::size_t>(op.offset) + op.bytes.size();
            if (b.size() < end) b.resize(end, '\0');
            b.replace(static_cast<std::size_t>(op.offset), op.bytes.size(), op.bytes);
        } else if (op.what == fs_op::kind::truncate) {
            bytes_[op.file].resize(static_cast<std::size_t>(op.offset), '\0');
        } else if (op.what == fs_op::kind::create) {
            bytes_[op.file].clear();
        }
        t_->ops.push_back(std::move(op));
    }

    bool opened(const call_line& c, int nth, const std::string& dirfd, const std::string& path_arg,
                const std::string& flags) {
        if (c.result < 0) return true;
        std::string path;
        if (dirfd != "AT_FDCWD" || !unquote(path_arg, &path)) return false;
        const int disk = disk_of(path);
        const int fd = static_cast<int>(c.result);
        fds_.erase(fd);
        if (disk < 0) return true;
        open_file f;
        f.path = path;
        if (has_flag(flags, "O_DIRECTORY") || std::filesystem::is_directory(path)) {
            f.what = open_file::kind::folder;
            fds_[fd] = f;
            return true;
        }
        if (has_flag(flags, "O_TMPFILE")) {
            // A file without a name: it can never be found after a crash.
            f.file = t_->files++;
            fds_[fd] = f;
            return true;
        }
        auto named = t_->names_now.find(path);
        if (named == t_->names_now.end()) {
            if (!has_flag(flags, "O_CREAT")) return false;  // opened a file the model does not know
            fs_op op;
            op.what = fs_op::kind::create;
            op.disk = disk;
            op.file = t_->files++;
            op.name = path;
            t_->names_now[path] = op.file;
            f.file = op.file;
            add(op, c, nth);
        } else {
            f.file = named->second;
            if (has_flag(flags, "O_TRUNC") && !has_flag(flags, "O_RDONLY")) {
                fs_op op;
                op.what = fs_op::kind::truncate;
                op.disk = disk;
                op.file = f.file;
                op.offset = 0;
                add(op, c, nth);
            }
        }
        f.append = has_flag(flags, "O_APPEND");
        fds_[fd] = f;
        return true;
    }

    bool take(const call_line& c, int nth) {
        const auto& a = c.args;
        const auto fd_arg = [&](std::size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : -1; };
        const auto tracked = [&](int fd) -> open_file* {
            auto it = fds_.find(fd);
            return it == fds_.end() ? nullptr : &it->second;
        };
        if (c.name == "openat" && a.size() >= 3) return opened(c, nth, a[0], a[1], a[2]);
        if ((c.name == "open" && a.size() >= 2) || (c.name == "creat" && !a.empty()))
            return opened(c, nth, "AT_FDCWD", a[0], c.name == "creat" ? "O_CREAT|O_WRONLY|O_TRUNC" : a[1]);
        if (c.name == "close") {
            if (c.result == 0) fds_.erase(fd_arg(0));
            return true;
        }
        if (c.name == "write" || c.name == "pwrite64") {
            open_file* f = tracked(fd_arg(0));
            if (f != nullptr && c.result < 0 && f->what == open_file::kind::file)
                t_->failed_writes.push_back({t_->ops.size(), f->file, c.name, nth, thread_, c.error, c.injected});
            if (f == nullptr || c.result <= 0) return true;
            if (f->what != open_file::kind::file) return false;
            fs_op op;
            op.what = fs_op::kind::write;
            op.disk = disk_of(f->path);
            op.file = f->file;
            if (!unquote(a[1], &op.bytes)) return false;
            op.bytes.resize(static_cast<std::size_t>(c.result));
            if (c.name == "pwrite64") {
                op.offset = std::stoll(a[3]);
            } else {
                op.offset = f->append ? size_of(f->file) : f->position;
                f->position = op.offset + c.result;
            }
            add(op, c, nth);
            return true;
        }
        if (c.name == "lseek") {
            if (open_file* f = tracked(fd_arg(0)); f != nullptr && c.result >= 0) f->position = c.result;
            return true;
        }
        if (c.name == "ftruncate" || c.name == "fsync" || c.name == "fdatasync" || c.name == "syncfs") {
            open_file* f = tracked(fd_arg(0));
            if (f == nullptr || c.result != 0) return true;
            fs_op op;
            op.disk = disk_of(f->path);
            op.file = f->file;
            if (c.name == "ftruncate") {
                if (f->what != open_file::kind::file) return false;
                op.what = fs_op::kind::truncate;
                op.offset = std::stoll(a[1]);
            } else if (c.name == "syncfs") {
                op.what = fs_op::kind::disk_sync;
            } else if (f->what == open_file::kind::folder) {
                op.what = fs_op::kind::folder_sync;
                op.folder = f->path;
            } else {
                op.what = fs_op::kind::file_sync;
            }
            add(op, c, nth);
            return true;
        }
        if (c.name == "sync") {
            if (c.result != 0) return true;
            for (std::size_t d = 0; d < t_->disks.size(); ++d) {
                fs_op op;
                op.what = fs_op::kind::disk_sync;
                op.disk = static_cast<int>(d);
                add(op, c, nth);
            }
            return true;
        }
        if (c.name == "sync_file_range") return true;  // makes nothing durable
        if (c.name == "clone" || c.name == "clone3" || c.name == "fork" || c.name == "vfork") {
            // A thread, or a process that shares the descriptors as one.
            if (c.result > 0 && std::any_of(a.begin(), a.end(), [](const std::string& arg) {
                    return names_flag(arg, "CLONE_FILES");
                }))
                sharing_.insert(static_cast<long>(c.result));
            return true;
        }
        if (c.name == "unlink" || c.name == "unlinkat") {
            std::string path;
            const std::size_t p = c.name == "unlink" ? 0 : 1;
            if (c.result != 0) return true;
            if ((p == 1 && a[0] != "AT_FDCWD") || !unquote(a[p], &path)) return false;
            if (disk_of(path) < 0) return true;
            if (p == 1 && has_flag(a[2], "AT_REMOVEDIR")) return false;
            auto it = t_->names_now.find(path);
            if (it == t_->names_now.end()) return false;
            fs_op op;
            op.what = fs_op::kind::unlink;
            op.disk = disk_of(path);
            op.file = it->second;
            op.name = path;
            t_->names_now.erase(it);
            add(op, c, nth);
            return true;
        }
        if (c.name == "rename" || c.name == "renameat" || c.name == "renameat2" || c.name == "link" ||
            c.name == "linkat") {
            if (c.result != 0) return true;
            const bool at = c.name != "rename" && c.name != "link";
            std::string from;
            std::string to;
            if (at && (a[0] != "AT_FDCWD" || a[2] != "AT_FDCWD")) return false;
            if (!unquote(a[at ? 1 : 0], &from) || !unquote(a[at ? 3 : 1], &to)) return false;
            const bool link = c.name == "link" || c.name == "linkat";
            auto it = t_->names_now.find(from);
            if (link && parent_of(to) == keep_) {
                // The keeper's link to a file that the run is about to let go.
                if (it == t_->names_now.end()) return false;
                t_->kept[it->second] = to;
                return true;
            }
            if (disk_of(from) < 0 && disk_of(to) < 0) return true;
            if (it == t_->names_now.end() || disk_of(from) != disk_of(to)) return false;
            if (c.name == "renameat2" && a.size() > 4 && a[4] != "0") return false;
            fs_op op;
            op.what = link ? fs_op::kind::link : fs_op::kind::rename;
            op.disk = disk_of(to);
            op.file = it->second;
            op.name = from;
            op.to = to;
            if (!link) {
                if (from == to) return true;
                t_->names_now.erase(it);
            }
            t_->names_now[to] = op.file;
            add(op, c, nth);
            return true;
        }
        if (c.name == "truncate") {
            std::string path;
            return c.result != 0 || (unquote(a[0], &path) && disk_of(path) < 0);
        }
        if (c.name == "dup" || c.name == "dup2" || c.name == "dup3" || c.name == "writev" || c.name == "pwritev" ||
            c.name == "fallocate" || c.name == "copy_file_range" || c.name == "sendfile")
            return tracked(fd_arg(0)) == nullptr;
        return true;
    }

    fs_trace* t_;
    std::string keep_;
    std::map<int, open_file> fds_;
    std::map<int, std::string> bytes_;
    std::map<std::pair<int, std::string>, int> calls_;  // (thread, call) -> how many so far
    std::map<long, int> threads_;                       // pid -> thread
    std::set<long> sharing_;                            // pids made sharing the descriptors
    int thread_ = 0;                                    // the thread of the call being taken
    std::size_t started_ = 0;                           // the ops made before it was called
    std::vector<std::pair<std::size_t, std::size_t>> batches_;  // other threads' syncs in flight together
    bool batch_open_ = false;                           // the last batch may take the next sync
    std::vector<std::pair<std::string, int>> quiet_;    // the first thread's calls since the last op (none made)
};

// The folders that an operation's names live in.
std::vector<std::string> folders_of(const fs_op& op) {
    switch (op.what) {
        case fs_op::kind::create:
        case fs_op::kind::unlink:
            return {parent_of(op.name)};
        case fs_op::kind::rename:
        case fs_op::kind::link:
            return {parent_of(op.name), parent_of(op.to)};
        default:
            return {};
    }
}

bool is_name_op(const fs_op& op) { return !folders_of(op).empty(); }

bool is_data_op(const fs_op& op) { return op.what == fs_op::kind::write || op.what == fs_op::kind::truncate; }

}  // namespace

std::string fs_op::describe() const {
    const auto base = [](const std::string& p) { return std::filesystem::path(p).filename().string(); };
    switch (what) {
        case kind::create: return "create " + base(name);
        case kind::write:
            return "write " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset) + " of file " +
                   std::to_string(file);
        case kind::truncate: return "truncate file " + std::to_string(file) + " to " + std::to_string(offset);
        case kind::rename: return "rename " + base(name) + " to " + base(to);
        case kind::unlink: return "unlink " + base(name);
        case kind::link: return "link " + base(name) + " as " + base(to);
        case kind::file_sync: return "fsync file " + std::to_string(file);
        case kind::folder_sync: return "fsync folder " + base(folder);
        case kind::disk_sync: return "sync disk " + std::to_string(disk);
    }
    return "?";
}

std::map<std::string, std::string> scan_disks(const std::vector<std::filesystem::path>& disks) {
    std::map<std::string, std::string> files;
    for (const auto& disk : disks) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(disk)) {
            if (!e.is_symlink() && e.is_regular_file()) files[e.path().string()] = read_file(e.path());
        }
    }
    return files;
}

std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> identify_disks(
    const std::vector<std::filesystem::path>& disks) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ids;
    for (const auto& disk : disks) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(disk)) {
            struct ::stat st {};
            if (!e.is_symlink() && e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
                ids[e.path().string()] = {st.st_dev, st.st_ino};
        }
    }
    return ids;
}

bool read_trace(const std::string& log_path, const std::vector<std::filesystem::path>& disks,
                const std::map<std::string, std::string>& before,
                const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& ids,
                const std::filesystem::path& keep_dir, fs_trace* trace, std::string* error) {
    *trace = fs_trace{};
    trace->disks = disks;
    // One number for each file, whatever names it has.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> numbers;
    for (const auto& [path, bytes] : before) {
        auto id = ids.find(path);
        if (id == ids.end()) {
            *error = "no identity for " + path;
            return false;
        }
        auto [it, fresh] = numbers.emplace(id->second, trace->files);
        if (fresh) {
            ++trace->files;
            trace->bytes_before.push_back(bytes);
        }
        trace->names_before[path] = it->second;
    }
    trace->names_now = trace->names_before;
    trace_reader reader(trace, keep_dir);
    return reader.read(log_path, error);
}

disk_image replay(const fs_trace& trace, const std::vector<std::int64_t>& take) {
    disk_image img;
    img.names = trace.names_before;
    for (std::size_t f = 0; f < trace.bytes_before.size(); ++f) img.bytes[static_cast<int>(f)] = trace.bytes_before[f];
    for (std::size_t i = 0; i < trace.ops.size(); ++i) {
        if (take[i] < 0) continue;
        const fs_op& op = trace.ops[i];
        switch (op.what) {
            case fs_op::kind::create:
                img.names[op.name] = op.file;
                img.bytes[op.file];
                break;
            case fs_op::kind::write: {
                std::string& b = img.bytes[op.file];
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(take[i], static_cast<std::int64_t>(op.bytes.size())));
                const auto end = static_cast<std::size_t>(op.offset) + n;
                if (b.size() < end) b.resize(end, '\0');
                b.replace(static_cast<std::size_t>(op.offset), n, op.bytes, 0, n);
                break;
            }
            case fs_op::kind::truncate:
                img.bytes[op.file].resize(static_cast<std::size_t>(op.offset), '\0');
                break;
            case fs_op::kind::rename: {
                auto it = img.names.find(op.name);
                if (it != img.names.end() && it->second == op.file) img.names.erase(it);
                img.names[op.to] = op.file;
                img.bytes[op.file];
                break;
            }
            case fs_op::kind::link:
                img.names[op.to] = op.file;
                img.bytes[op.file];
                break;
            case fs_op::kind::unlink: {
                auto it = img.names.find(op.name);
                if (it != img.names.end() && it->second == op.file) img.names.erase(it);
                break;
            }
            default:
                break;
        }
    }
    // Files with no name are gone.
    std::set<int> named;
    for (const auto& [name, file] : img.names) named.insert(file);
    for (auto it = img.bytes.begin(); it != img.bytes.end();) it = named.count(it->first) ? std::next(it) : img.bytes.erase(it);
    return img;
}

std::vector<bool> durable_ops(const fs_trace& trace) {
    const auto& ops = trace.ops;
    std::vector<bool> durable(ops.size(), false);
    // For a name in two folders (a rename or link across them), each must be synced.
    std::vector<std::set<std::string>> unsynced_folders(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i)
        for (const auto& f : folders_of(ops[i])) unsynced_folders[i].insert(f);
    for (std::size_t j = 0; j < ops.size(); ++j) {
        const fs_op& s = ops[j];
        // What was made before the sync was called; not what another
        // thread made while it was in flight.
        for (std::size_t i = 0; i < std::min(j, s.covers); ++i) {
            if (durable[i]) continue;
            const fs_op& op = ops[i];
            if (s.what == fs_op::kind::disk_sync && op.disk == s.disk) {
                durable[i] = true;
            } else if (s.what == fs_op::kind::file_sync && is_data_op(op) && op.file == s.file) {
                durable[i] = true;
            } else if (s.what == fs_op::kind::folder_sync && is_name_op(op)) {
                unsynced_folders[i].erase(s.folder);
                durable[i] = unsynced_folders[i].empty();
            }
        }
        if (s.what == fs_op::kind::file_sync || s.what == fs_op::kind::folder_sync || s.what == fs_op::kind::disk_sync)
            durable[j] = true;
    }
    return durable;
}

std::vector<crash_state> crash_states(const fs_trace& trace) {
    const std::size_t n = trace.ops.size();
    const std::vector<bool> durable = durable_ops(trace);
    std::vector<crash_state> states;
    std::vector<disk_image> seen;
    const auto offer = [&](std::string label, std::vector<std::int64_t> take) {
        disk_image img = replay(trace, take);
        if (std::find(seen.begin(), seen.end(), img) != seen.end()) return;
        seen.push_back(std::move(img));
        states.push_back({std::move(label), std::move(take)});
    };
    const std::vector<std::int64_t> all(n, whole);
    offer("the kill: all that was made", all);
    std::vector<std::int64_t> synced(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        if (durable[i]) synced[i] = whole;
    offer("both disks: what was synced alone", synced);
    for (std::size_t d = 0; d < trace.disks.size(); ++d) {
        const std::string disk = d == 0 ? "A:" : d == 1 ? "C:" : "disk " + std::to_string(d);
        std::vector<std::int64_t> base = all;
        std::vector<std::size_t> unsynced;
        for (std::size_t i = 0; i < n; ++i) {
            if (trace.ops[i].disk != static_cast<int>(d) || durable[i]) continue;
            base[i] = -1;
            unsynced.push_back(i);
        }
        offer(disk + " what was synced", base);
        for (std::size_t u : unsynced) {
            std::vector<std::int64_t> take = base;
            take[u] = whole;
            offer(disk + " what was synced, and op " + std::to_string(u) + " (" + trace.ops[u].describe() + ") alone",
                  take);
        }
        // All that was made but one op of it: a single operation lost while
        // those after it reached the disk.
        for (std::size_t u : unsynced) {
            std::vector<std::int64_t> take = all;
            take[u] = -1;
            offer(disk + " all that was made but op " + std::to_string(u) + " (" + trace.ops[u].describe() + ")",
                  take);
        }
        std::vector<std::int64_t> prefix = base;
        for (std::size_t k = 0; k < unsynced.size(); ++k) {
            const std::size_t u = unsynced[k];
            const fs_op& op = trace.ops[u];
            // The write torn: kept to the first and to the last 512-byte
            // boundary of the file inside it.
            if (op.what == fs_op::kind::write) {
                const std::int64_t start = op.offset;
                const std::int64_t end = op.offset + static_cast<std::int64_t>(op.bytes.size());
                const std::int64_t first = (start / 512 + 1) * 512;
                const std::int64_t last = ((end - 1) / 512) * 512;
                for (std::int64_t cut : {first, last}) {
                    if (cut <= start || cut >= end) continue;
                    std::vector<std::int64_t> take = prefix;
                    take[u] = cut - start;
                    offer(disk + " what was synced, the " + std::to_string(k) + " unsynced ops before op " +
                              std::to_string(u) + ", and its write cut at byte " + std::to_string(cut),
                          take);
                }
            }
            prefix[u] = whole;
            if (k + 1 < unsynced.size())
                offer(disk + " what was synced, and the first " + std::to_string(k + 1) + " unsynced ops (to op " +
                          std::to_string(u) + ", " + op.describe() + ")",
                      prefix);
        }
    }
    // Both disks at once, each with what was synced and a prefix of its
    // unsynced operations in order: the product of a sample of each disk's
    // prefixes (none, the first, half, all but the last, all).
    if (trace.disks.size() == 2) {
        std::vector<std::size_t> unsynced[2];
        for (std::size_t i = 0; i < n; ++i) {
            const int d = trace.ops[i].disk;
            if (!durable[i] && (d == 0 || d == 1)) unsynced[d].push_back(i);
        }
        const auto sample = [](std::size_t count) {
            std::set<std::size_t> ks = {0, count, count / 2};
            if (count > 0) ks.insert({1, count - 1});
            return ks;
        };
        for (std::size_t ka : sample(unsynced[0].size())) {
            for (std::size_t kc : sample(unsynced[1].size())) {
                std::vector<std::int64_t> take = synced;
                for (std::size_t k = 0; k < ka; ++k) take[unsynced[0][k]] = whole;
                for (std::size_t k = 0; k < kc; ++k) take[unsynced[1][k]] = whole;
                offer("both disks: what was synced, and A:'s first " + std::to_string(ka) + " and C:'s first " +
                          std::to_string(kc) + " unsynced ops",
                      take);
            }
        }
    }
    return states;
}

}  // namespace vantel_test
