// Speed, traffic, flushes and memory of whole vantel runs.
//
//   vantel_bench [--wine PATH/vantel.exe] [--vantel PATH] [--rounds N]
//                [--samples] [folder for scratch files]
//
// The built program is run as a process (`vantel -q`) against the real
// date, with drives A: and C: in scratch folders: a folder of its own made
// inside the one given (by default the build folder), on the disk, and one
// in /dev/shm; both are removed at the end. Timed runs go in rounds, one
// run of each measurement per round, and the median of the rounds is
// printed. Counts come from one run under strace. The report, at the end
// of benchmark::main, says what each table holds.
//
// The same program runs itself for three small jobs, so that none pays
// for this process's memory:
//   vantel_bench --limit FROM TO     the limit: FROM copied to TO, one fsync
//   vantel_bench --reference DIARY A the reference split of DIARY to folder A
//   vantel_bench --rss PROGRAM ARG   prints PROGRAM ARG's peak RSS in KiB
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/strace_log.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr std::uint64_t mib = 1u << 20;
constexpr std::size_t block = 128 * 1024;
constexpr int kept_months = 24;  // this month and the 23 after it
constexpr double kept_share = 0.8;
constexpr double held_budget = 30;  // seconds of runs with held flushes, per figure

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// ---- The diary

// This month, as year * 12 + month - 1.
int this_month() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return (local.tm_year + 1900) * 12 + local.tm_mon;
}

// A date line of the month `index` (year * 12 + month - 1). The program
// compares two-digit years with the last two of this year's, so a year
// before 2000 is written as its distance before 2000, negative, with the
// day first to keep the line at 12 characters: "05/06/-0024" is June 1976.
// Its block goes to a:JUN-24.DRY, an archive of its own like any month's.
std::string date_line(int index, int day) {
    const int year = index / 12;
    const int month = index % 12 + 1;
    char text[32];
    if (year >= 2000)
        std::snprintf(text, sizeof text, "Tu %02d/%02d/%02d\r\n", day, month, year % 100);
    else
        std::snprintf(text, sizeof text, "%02d/%02d/-%04d\r\n", day, month, 2000 - year);
    return text;
}

struct diary_made {
    std::uint64_t bytes = 0;   // the whole diary
    std::uint64_t kept = 0;    // the blocks of this month and later
    std::uint64_t blocks = 0;  // date lines
    int archives = 0;          // the months before this one
};

// The entry lines of a diary's blocks.
enum class entries {
    words,  // 1 to 6 lines of 3 to 10 words, 24 to 82 bytes each
    wide,   // 1 to 5 lines of 16 to 120 bytes each (CR LF counted)
};

// A diary of about `bytes` bytes: date-ordered blocks of short entry lines
// with CR LF ends; `share` of the bytes in this month and the 23 after it,
// the rest spread evenly over the `archived` months before this one (each
// of them one block at least). No entry line holds a digit, so none is
// taken for a date line. Written as it is made, to keep this process small.
diary_made write_diary(const fs::path& path, std::uint64_t bytes, int archived, double share,
                       entries shape = entries::words) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("can't create " + path.string());
    std::string buffer;
    buffer.reserve(mib + 4096);
    diary_made made;
    const auto flush = [&] {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (n <= 0) fail("can't write " + path.string());
            done += static_cast<std::size_t>(n);
        }
        made.bytes += buffer.size();
        buffer.clear();
    };
    static const char* const words[] = {"met", "the", "garden", "letter", "rain", "train", "supper", "called"};
    static const char text[] =
        "met the baker by the garden gate and we talked of the letter that never came, then rain again "
        "and the late train home, supper with the neighbours who called about the fence and the roof ";
    constexpr std::size_t text_size = sizeof text - 1;
    unsigned seed = 1;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 28; };
    const auto next_wide = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const auto kept_bytes = static_cast<std::uint64_t>(static_cast<double>(bytes) * share);
    const int now = this_month();
    std::uint64_t written = 0;
    for (int m = now - archived; m < now + kept_months; ++m) {
        const std::uint64_t target =
            m < now ? (bytes - kept_bytes) / static_cast<std::uint64_t>(archived) : kept_bytes / kept_months;
        const std::uint64_t start = written;
        do {
            const auto day = static_cast<int>(1 + std::min<std::uint64_t>(27, (written - start) * 28 / (target + 1)));
            const std::string date = date_line(m, day);
            buffer += date;
            written += date.size();
            ++made.blocks;
            const int lines = shape == entries::words ? 6 : static_cast<int>(1 + next_wide() % 5);
            for (int line = 0; line < lines && (line == 0 || written - start < target); ++line) {
                const std::size_t before = buffer.size();
                if (shape == entries::words) {
                    const unsigned n = 3 + next() % 8;
                    for (unsigned w = 0; w < n; ++w) {
                        buffer += words[next() & 7];
                        buffer += ' ';
                    }
                    buffer += "and so on.";
                } else {
                    const std::size_t n = 14 + next_wide() % 105;  // 16 to 120 bytes with the CR LF
                    const std::size_t from = next_wide() % (text_size - n);
                    buffer.append(text + from, n);
                }
                buffer += "\r\n";
                written += buffer.size() - before;
            }
            if (buffer.size() >= mib) flush();
        } while (written - start < target);
        if (m >= now) made.kept += written - start;
    }
    flush();
    if (::close(fd) != 0) fail("can't write " + path.string());
    made.archives = archived;
    return made;
}

// ---- Processes

volatile pid_t running = -1;  // the child under way, for the signal handler

struct outcome {
    double seconds = 0;
    int status = -1;
};

using environment = std::vector<std::pair<std::string, std::string>>;

// Runs `argv` with `env` added, its input the null device and its output
// (both streams) in `output`, and times it from the fork to its end.
outcome run(const std::vector<std::string>& argv, const environment& env, const fs::path& output) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = clock_type::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("can't fork");
    if (pid == 0) {
        ::setpgid(0, 0);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    running = pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running = -1;
    outcome o;
    o.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The limit of the run's work: the diary read in 128 KiB blocks, the same
// bytes written to one file, flushed once.
int limit_pass(const char* from, const char* to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) return 1;
    static char buf[block];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0) {
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w <= 0) return 1;
            done += w;
        }
    }
    if (n < 0 || ::fsync(out) != 0 || ::close(out) != 0) return 1;
    ::close(in);
    return 0;
}

// ---- The reference split

// A split written for the benchmark's diaries, to measure the run against:
// the diary read once in 1 MiB blocks, one memchr per line, every byte
// copied as it is (CR LF and all), each open file's bytes gathered in a
// 1 MiB buffer of its own and written with one write when it is full (an
// archive's also when the split moves on to another month: the diaries are
// in date order, so the buffer goes to the next archive); then every file
// flushed at once, one thread each (up to 256 at a time), the new diary
// renamed over the diary, and each drive's folder flushed once, the two
// together. No checksum, no journal, no undo. It judges date lines as the
// program does, which for these diaries' plain CR LF text comes to: a line
// of 13 bytes, CR LF included, with digits at 9 and 10; its month and year
// the second and third "/"-separated fields; a block dated before this
// month to a:MONYY.DRY, the year as its number ("a:JAN5.DRY", "a:JUN-24.DRY").
constexpr std::size_t ref_chunk = mib;
constexpr std::size_t ref_flushers = 256;

struct ref_file {
    std::string path;
    int fd = -1;
    char* buf = nullptr;  // held bytes, or none while the split is elsewhere
    std::size_t used = 0;
};

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The number of a date line's field, as atoi reads it.
std::int32_t field_number(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::uint32_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// The month and year of a date line, from its second and third fields
// between slashes (empty fields not counted). False when it lacks them.
bool ref_date(const char* line, std::size_t n, std::int32_t* month, std::int32_t* year) {
    const char* p = line;
    const char* end = line + n;
    const char* field[3] = {nullptr, nullptr, nullptr};
    const char* field_end[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        while (p < end && *p == '/') ++p;
        if (p == end) break;
        field[k] = p;
        while (p < end && *p != '/') ++p;
        field_end[k] = p;
    }
    if (field[1] == nullptr || field[2] == nullptr) return false;
    *month = field_number(field[1], field_end[1]);
    *year = field_number(field[2], field_end[2]);
    return true;
}

int reference_split(const char* diary_path, const char* drive_a) {
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    rlimit files_limit{};
    if (::getrlimit(RLIMIT_NOFILE, &files_limit) == 0 && files_limit.rlim_cur < files_limit.rlim_max) {
        files_limit.rlim_cur = files_limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files_limit);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::int32_t cur_m = local.tm_mon + 1, cur_y = (local.tm_year + 1900) % 100;

    const fs::path diary = diary_path;
    const fs::path made = diary.parent_path() / "DIARY.$$$";
    const int in = ::open(diary.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    std::vector<ref_file> files(1);  // [0]: the new diary
    files[0].path = made.string();
    files[0].fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (files[0].fd < 0) return 1;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<char*> spare;
    const auto take_buffer = [&]() -> char* {
        if (spare.empty()) {
            buffers.push_back(std::make_unique_for_overwrite<char[]>(ref_chunk));
            return buffers.back().get();
        }
        char* b = spare.back();
        spare.pop_back();
        return b;
    };
    files[0].buf = take_buffer();
    std::unordered_map<std::string, std::size_t> by_name;
    bool ok = true;
    const auto put = [&](ref_file& f, const char* p, std::size_t n) {
        while (n > 0) {
            const std::size_t k = std::min(n, ref_chunk - f.used);
            std::memcpy(f.buf + f.used, p, k);
            f.used += k;
            p += k;
            n -= k;
            if (f.used == ref_chunk) {
                ok = write_all(f.fd, f.buf, f.used) && ok;
                f.used = 0;
            }
        }
    };
    const auto leave = [&](ref_file& f) {
        if (f.used > 0) ok = write_all(f.fd, f.buf, f.used) && ok;
        f.used = 0;
        spare.push_back(f.buf);
        f.buf = nullptr;
    };

    bool dated_yet = false;      // a date line has been read
    std::size_t target = 0;      // the file of the block being read
    std::int32_t wm = 0, wy = 0;  // the month of the archive `target`, when it is one
    const auto line = [&](const char* p, std::size_t n) {
        const std::size_t text = n >= 2 && p[n - 1] == '\n' && p[n - 2] == '\r' ? n - 1 : n;
        if (text == 12 && p[n - 1] == '\n' && p[9] >= '0' && p[9] <= '9' && p[10] >= '0' && p[10] <= '9') {
            dated_yet = true;
            std::int32_t m = 0, y = 0;
            const bool archived = ref_date(p, n, &m, &y) && ((m < cur_m && y <= cur_y) || y < cur_y);
            std::size_t next = 0;
            if (archived) {
                if (target != 0 && m == wm && y == wy) {
                    next = target;
                } else {
                    char name[64];
                    if (m >= 1 && m <= 12)
                        std::snprintf(name, sizeof name, "%s%d.DRY", months[m - 1], y);
                    else
                        std::snprintf(name, sizeof name, "M%dY%d.DRY", m, y);
                    const auto [it, added] = by_name.emplace(name, files.size());
                    if (added) {
                        ref_file f;
                        f.path = (fs::path(drive_a) / name).string();
                        f.fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
                        if (f.fd < 0) ok = false;
                        files.push_back(std::move(f));
                    }
                    next = it->second;
                    wm = m;
                    wy = y;
                }
            }
            if (next != target && target != 0) leave(files[target]);
            if (next != 0 && files[next].buf == nullptr) files[next].buf = take_buffer();
            target = next;
        } else if (!dated_yet) {
            ok = false;  // an entry before any date line: not a diary of the benchmark's
        }
        ref_file& f = files[target];
        if (f.fd >= 0) put(f, p, n);
    };

    std::vector<char> input(2 * ref_chunk);
    std::size_t carry = 0;  // the start of a line, read and not yet ended
    for (;;) {
        if (input.size() - carry < ref_chunk) input.resize(carry + ref_chunk);
        const ssize_t got = ::read(in, input.data() + carry, ref_chunk);
        if (got < 0) return 1;
        if (got == 0) break;
        const char* p = input.data();
        const char* end = p + carry + static_cast<std::size_t>(got);
        while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            const char* after = static_cast<const char*>(nl) + 1;
            line(p, static_cast<std::size_t>(after - p));
            p = after;
        }
        carry = static_cast<std::size_t>(end - p);
        std::memmove(input.data(), p, carry);
    }
    ::close(in);
    if (carry > 0) {  // a last line without its line end gets one
        input.resize(carry + 2);
        input[carry] = '\r';
        input[carry + 1] = '\n';
        line(input.data(), carry + 2);
    }
    for (ref_file& f : files)
        if (f.buf != nullptr) leave(f);
    if (!ok) return 1;

    // Every file to the disk at once.
    std::atomic<std::size_t> next_file{0};
    std::atomic<bool> flushed{true};
    std::vector<std::thread> flushers;
    const std::size_t count = std::min(files.size(), ref_flushers);
    for (std::size_t k = 0; k < count; ++k)
        flushers.emplace_back([&] {
            for (std::size_t i; (i = next_file++) < files.size();)
                if (::fsync(files[i].fd) != 0) flushed = false;
        });
    for (std::thread& t : flushers) t.join();
    for (ref_file& f : files)
        if (::close(f.fd) != 0) flushed = false;
    if (!flushed || ::rename(made.c_str(), diary.c_str()) != 0) return 1;

    // Each drive's folder once, both at once: the archives' names and the
    // rename.
    const auto flush_dir = [](const fs::path& dir) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool done = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        return done;
    };
    bool a_done = false;
    std::thread a_flusher([&] { a_done = flush_dir(drive_a); });
    const bool c_done = flush_dir(diary.parent_path());
    a_flusher.join();
    return a_done && c_done ? 0 : 1;
}

// Runs `program arg` and prints its peak resident memory in KiB.
int peak_rss(const char* program, const char* arg) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execl(program, program, arg, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// ---- Scratch folders and their drives

// What to remove if the benchmark is interrupted, and how to stop wine's
// server; the handler may only exec.
char removal_args[3][4096];
char* removal_argv[6] = {nullptr};
char wine_env[3][4200];
char* wine_envp[4] = {nullptr};
volatile sig_atomic_t wine_started = 0;

extern "C" void on_signal(int) {
    if (running > 0) {
        ::kill(-running, SIGKILL);
        ::waitpid(running, nullptr, 0);
    }
    if (wine_started) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            char* argv[] = {const_cast<char*>("wineserver"), const_cast<char*>("-k"), nullptr};
            ::execve("/usr/bin/wineserver", argv, wine_envp);
            ::_exit(127);
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    ::execv("/bin/rm", removal_argv);
    ::_exit(1);
}

struct place {
    std::string name;  // "disk" or "/dev/shm"
    fs::path root;
    fs::path a, c, system, diary;
    bool flush_setup = false;  // a real disk: the set-up is flushed before each timed run
};

place make_place(const std::string& name, const fs::path& root, bool on_disk) {
    place p;
    p.name = name;
    p.root = root;
    p.a = root / "a";
    p.c = root / "c";
    p.system = p.c / "SYSTEM";
    p.diary = p.system / "DIARY.DRY";
    p.flush_setup = on_disk;
    fs::create_directories(p.a);
    fs::create_directories(p.system);
    return p;
}

// The drives, and the runs' log in the place too, not in the account's home.
environment drives(const place& p) {
    return {{"VANTEL_DRIVE_A", p.a.string()},
            {"VANTEL_DRIVE_C", p.c.string()},
            {"XDG_STATE_HOME", (p.root / "state").string()}};
}

void empty_folder(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

void flush_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) fail("can't flush " + dir.string());
    ::close(fd);
}

// A diary made once, copied into place before each run.
struct diary {
    const place* where = nullptr;
    std::string name;
    fs::path pristine;
    diary_made made;
};

diary make(const place& p, const std::string& name, std::uint64_t bytes, int archived, double share = kept_share,
           entries shape = entries::words) {
    diary d;
    d.where = &p;
    d.name = name;
    d.pristine = p.root / (name + ".dry");
    d.made = write_diary(d.pristine, bytes, archived, share, shape);
    return d;
}

// Drive A: empty and the diary as made, on the disk if it is one.
void set_up(const diary& d) {
    empty_folder(d.where->a);
    empty_folder(d.where->system);
    fs::copy_file(d.pristine, d.where->diary);
    if (d.where->flush_setup) flush_folder(d.where->root);
}

// A run did its whole job: every archived month in an archive of its own,
// nothing else left on A:, the diary holding exactly the kept bytes.
void check_run(const diary& d, const outcome& o, const fs::path& output, const std::string& what) {
    std::string wrong;
    if (o.status != 0) wrong = "exit status " + std::to_string(o.status);
    int files = 0;
    std::uintmax_t archived = 0;
    for (const auto& entry : fs::directory_iterator(d.where->a)) {
        ++files;
        archived += entry.is_regular_file() ? entry.file_size() : 0;
    }
    std::error_code ec;
    const std::uintmax_t kept = fs::file_size(d.where->diary, ec);
    if (wrong.empty() && files != d.made.archives)
        wrong = std::to_string(files) + " files on A:, not " + std::to_string(d.made.archives);
    if (wrong.empty() && (ec || kept != d.made.kept || archived != d.made.bytes - d.made.kept))
        wrong = "the diary holds " + std::to_string(kept) + " bytes and A: " + std::to_string(archived);
    if (!wrong.empty()) fail(what + ": " + wrong + "\n" + read_text(output));
}

// The first difference between two files, or "" when they hold the same
// bytes.
std::string compare_files(const fs::path& want, const fs::path& got) {
    std::ifstream a(want, std::ios::binary), b(got, std::ios::binary);
    if (!a) return "can't read " + want.string();
    if (!b) return "can't read " + got.string();
    std::vector<char> x(mib), y(mib);
    for (std::uint64_t at = 0;;) {
        a.read(x.data(), static_cast<std::streamsize>(x.size()));
        b.read(y.data(), static_cast<std::streamsize>(y.size()));
        const auto n = static_cast<std::size_t>(a.gcount()), m = static_cast<std::size_t>(b.gcount());
        const std::size_t common = std::min(n, m);
        const auto diff = std::mismatch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(common), y.begin());
        if (diff.first != x.begin() + static_cast<std::ptrdiff_t>(common))
            return got.filename().string() + " differs at byte " +
                   std::to_string(at + static_cast<std::uint64_t>(diff.first - x.begin()));
        if (n != m) return got.filename().string() + " is " + (n < m ? "longer" : "shorter") + " than vantel's";
        if (n == 0) return "";
        at += n;
    }
}

// ---- Figures

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A table in Markdown, its columns padded to line up.
void print_table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width(rows.front().size(), 3);
    for (const auto& row : rows)
        for (std::size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
    const auto line = [&](const std::vector<std::string>& row) {
        std::string text = "|";
        for (std::size_t k = 0; k < row.size(); ++k) {
            const std::size_t pad = width[k] - row[k].size();
            text += ' ';
            if (k != 0) text.append(pad, ' ');
            text += row[k];
            if (k == 0) text.append(pad, ' ');
            text += " |";
        }
        std::printf("%s\n", text.c_str());
    };
    line(rows.front());
    std::vector<std::string> rule;
    for (std::size_t w : width) rule.push_back(std::string(w, '-'));
    line(rule);
    for (std::size_t r = 1; r < rows.size(); ++r) line(rows[r]);
    std::printf("\n");
}

std::string machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u{};
    ::uname(&u);
    return model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, Linux " + u.release;
}

std::string file_system(const fs::path& path, const fs::path& output) {
    run({"findmnt", "-n", "-o", "FSTYPE", "-T", path.string()}, {}, output);
    const std::string type = first_line(read_text(output));
    return type.empty() ? "file system unknown" : type;
}

// ---- The benchmark

struct options {
    std::string vantel = VANTEL_BINARY;
    std::string wine_exe;  // empty: no run under wine
    int rounds = 5;
    bool samples = false;  // every run's time too, after the tables
    fs::path scratch = VANTEL_BENCH_SCRATCH;
};

struct benchmark {
    options opt;
    std::string self;
    place disk, shm;
    fs::path output;  // what the last child printed
    bool have_strace = false;
    environment wine;  // WINEPREFIX and the rest, when wine is used

    outcome vantel_run(const diary& d, const std::string& what) {
        set_up(d);
        environment env = drives(*d.where);
        const outcome o = run({opt.vantel, "-q"}, env, output);
        check_run(d, o, output, what);
        return o;
    }

    outcome reference_run(const diary& d, const std::string& what) {
        set_up(d);
        const outcome o = run({self, "--reference", d.where->diary.string(), d.where->a.string()}, {}, output);
        check_run(d, o, output, what);
        return o;
    }

    // The reference's files against vantel's, byte for byte, from one run
    // of each: the same names on A:, each archive and the new diary holding
    // the same bytes, and nothing else left in the diary's folder. Fails
    // the benchmark on any difference. Returns the number of files compared.
    int same_output(const diary& d) {
        const std::string what = "the " + d.name + " diary on " + d.where->name;
        vantel_run(d, "vantel, " + what);
        const fs::path want = d.where->root / "vantel-output";
        fs::create_directories(want / "a");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(d.where->a)) {
            names.push_back(entry.path().filename().string());
            fs::rename(entry.path(), want / "a" / names.back());
        }
        fs::rename(d.where->diary, want / "DIARY.DRY");
        reference_run(d, "the reference, " + what);
        std::vector<std::string> got;
        for (const auto& entry : fs::directory_iterator(d.where->a)) got.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::sort(got.begin(), got.end());
        std::string wrong;
        if (got != names) {
            for (const std::string& n : got)
                if (!std::binary_search(names.begin(), names.end(), n)) wrong += " " + n + " (only the reference's)";
            for (const std::string& n : names)
                if (!std::binary_search(got.begin(), got.end(), n)) wrong += " " + n + " (only vantel's)";
            wrong = "not the same files on A:" + wrong;
        }
        for (const auto& entry : fs::directory_iterator(d.where->system))
            if (wrong.empty() && entry.path().filename() != "DIARY.DRY")
                wrong = "the reference left " + entry.path().string();
        if (wrong.empty()) wrong = compare_files(want / "DIARY.DRY", d.where->diary);
        for (const std::string& n : names)
            if (wrong.empty()) wrong = compare_files(want / "a" / n, d.where->a / n);
        fs::remove_all(want);
        if (!wrong.empty())
            fail("the reference's output is not vantel's, " + what + ": " + wrong +
                 " (its figures would not compare the same work)");
        return static_cast<int>(names.size()) + 1;
    }

    outcome limit_run(const diary& d) {
        set_up(d);
        const fs::path copy = d.where->a / "LIMIT.DRY";
        const outcome o = run({self, "--limit", d.where->diary.string(), copy.string()}, {}, output);
        if (o.status != 0) fail("the limit's pass failed");
        return o;
    }

    // One run under strace, its log read by `count`.
    // The program traced is `vantel -q` unless `program` says another.
    template <typename F>
    void traced_run(const diary& d, const std::vector<std::string>& strace_args, F count, const std::string& what,
                    const std::vector<std::string>& program = {}) {
        set_up(d);
        const fs::path log = shm.root / "strace.log";
        std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log.string()};
        argv.insert(argv.end(), strace_args.begin(), strace_args.end());
        if (program.empty()) {
            argv.push_back(opt.vantel);
            argv.push_back("-q");
        } else {
            argv.insert(argv.end(), program.begin(), program.end());
        }
        const outcome o = run(argv, drives(*d.where), output);
        check_run(d, o, output, what);
        std::ifstream in(log);
        count(in);
        in.close();
        fs::remove(log);
    }

    outcome delayed_run(const diary& d, const std::string& what) {
        set_up(d);
        const std::string flushes = bench::flush_calls;
        const outcome o = run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + flushes, "-e",
                               "inject=" + flushes + ":delay_enter=50000", opt.vantel, "-q"},
                              drives(*d.where), output);
        check_run(d, o, output, what);
        return o;
    }

    outcome wine_run(const diary& d, const std::string& arg) {
        if (arg == "-q") set_up(d);
        environment env = drives(*d.where);
        env.insert(env.end(), wine.begin(), wine.end());
        const outcome o = run({"wine", opt.wine_exe, arg}, env, output);
        if (arg == "-q") check_run(d, o, output, "vantel.exe under wine");
        if (o.status != 0) fail("wine " + opt.wine_exe + " " + arg + ": status " + std::to_string(o.status));
        return o;
    }

    // Wine's prefix and its temporary folder (where its server's socket
    // lives) in the folder of vantel.exe, as tools/windows_test.sh has
    // them; its server started for good and warmed up, so that no timed
    // run waits for it to start.
    void start_wine() {
        const fs::path dir = fs::absolute(opt.wine_exe).parent_path();
        wine = {{"WINEPREFIX", (dir / "wineprefix").string()},
                {"WINEDEBUG", "-all"},
                {"TMPDIR", (dir / "tmp").string()}};
        fs::create_directories(dir / "wineprefix");
        fs::create_directories(dir / "tmp");
        for (std::size_t k = 0; k < wine.size(); ++k) {
            std::snprintf(wine_env[k], sizeof wine_env[k], "%s=%s", wine[k].first.c_str(), wine[k].second.c_str());
            wine_envp[k] = wine_env[k];
        }
        run({"wineserver", "-k"}, wine, output);
        if (run({"wineserver", "-p"}, wine, output).status != 0) fail("can't start wineserver");
        wine_started = 1;
        for (int tries = 0;; ++tries) {
            if (run({"timeout", "120", "wine", "cmd", "/c", "exit"}, wine, output).status == 0) break;
            if (tries == 60) fail("wine does not start:\n" + read_text(output));
            ::sleep(1);
        }
    }

    void stop_wine() {
        if (!wine_started) return;
        run({"wineserver", "-k"}, wine, output);
        wine_started = 0;
    }

    void progress(const std::string& text) {
        if (::isatty(2)) std::fprintf(stderr, "... %s\n", text.c_str());
    }

    void main() {
        const std::string version = [&] {
            run({opt.vantel, "--version"}, {}, output);
            return first_line(read_text(output));
        }();
        have_strace = run({"strace", "-V"}, {}, output).status == 0;
        if (!opt.wine_exe.empty()) opt.wine_exe = fs::absolute(opt.wine_exe).string();

        progress("making the diaries");
        const diary big_disk = make(disk, "256m", 256 * mib, 24);
        const diary big_shm = make(shm, "256m", 256 * mib, 24);
        const int barrier_months[] = {1, 12, 600};
        const int archive_months[] = {12, 120, 600};
        std::map<int, diary> small_disk, small_shm;
        for (int m : barrier_months) small_disk[m] = make(disk, "1m-" + std::to_string(m), mib, m);
        for (int m : archive_months) small_shm[m] = make(shm, "1m-" + std::to_string(m), mib, m);
        // Against the reference: 256 MiB of entry lines of 16 to 120 bytes,
        // 323 archived months and 10 % kept, and 24 months and half kept.
        struct ref_case {
            std::string name;
            int archived;
            double share;
        };
        const ref_case ref_cases[] = {{"323-month", 323, 0.1}, {"24-month", 24, 0.5}};
        std::vector<diary> ref_diaries;  // each case on the disk, then in memory
        ref_diaries.reserve(4);
        for (const ref_case& c : ref_cases)
            for (const place* p : {&disk, &shm})
                ref_diaries.push_back(make(*p, c.name, 256 * mib, c.archived, c.share, entries::wide));

        // The reference must do the program's work: its files, byte for
        // byte, before any of its runs is timed.
        progress("the reference's files against vantel's");
        int compared = 0;
        for (const diary& d : ref_diaries) compared += same_output(d);

        // Counts, from one run each.
        bench::io_totals io;
        std::map<std::string, bench::io_totals> ref_io;
        std::map<int, bench::flush_totals> flushes;
        if (have_strace) {
            progress("counting bytes and flushes");
            traced_run(big_shm, {"-s", "0", "-e", std::string("trace=") + bench::io_calls},
                       [&](std::istream& log) { io = bench::count_io(log); }, "the traced 256 MiB run");
            for (int m : barrier_months)
                traced_run(small_disk[m], {"-ttt", "-T", "-e", std::string("trace=") + bench::flush_calls},
                           [&](std::istream& log) { flushes[m] = bench::count_flushes(log); },
                           "the traced run of " + std::to_string(m) + " months");
            for (const diary& d : ref_diaries) {
                if (d.where != &shm) continue;
                traced_run(d, {"-s", "0", "-e", std::string("trace=") + bench::io_calls},
                           [&](std::istream& log) { ref_io["run " + d.name] = bench::count_io(log); },
                           "the traced run of the " + d.name + " diary");
                traced_run(d, {"-s", "0", "-e", std::string("trace=") + bench::io_calls},
                           [&](std::istream& log) { ref_io["reference " + d.name] = bench::count_io(log); },
                           "the traced reference of the " + d.name + " diary",
                           {self, "--reference", shm.diary.string(), shm.a.string()});
            }
        }
        if (!opt.wine_exe.empty()) {
            progress("starting wine");
            start_wine();
        }

        // Timed runs, the measurements taking turns.
        std::map<std::string, std::vector<double>> t;
        for (int r = 0; r < opt.rounds; ++r) {
            progress("round " + std::to_string(r + 1) + " of " + std::to_string(opt.rounds));
            for (const diary* d : {&big_disk, &big_shm}) {
                const std::string& where = d->where->name;
                t["limit " + where].push_back(limit_run(*d).seconds);
                t["run " + where].push_back(vantel_run(*d, "the 256 MiB run on " + where).seconds);
            }
            // A run whose flushes are held takes their 50 ms each, over a
            // minute for a thousand of them: such a figure stops taking
            // turns once its runs have taken held_budget seconds.
            if (have_strace)
                for (int m : barrier_months) {
                    std::vector<double>& runs = t["held " + std::to_string(m)];
                    double spent = 0;
                    for (double s : runs) spent += s;
                    if (spent < held_budget)
                        runs.push_back(
                            delayed_run(small_disk[m], "the run of " + std::to_string(m) + " months held").seconds);
                }
            for (int m : archive_months)
                t["archives " + std::to_string(m)].push_back(
                    vantel_run(small_shm[m], "the run of " + std::to_string(m) + " months").seconds);
            t["limit 1m"].push_back(limit_run(small_shm[600]).seconds);
            // The three take turns, the first of them another each round.
            for (const diary& d : ref_diaries) {
                const std::string key = d.name + " " + d.where->name;
                for (int k = 0; k < 3; ++k) {
                    const int which = (r + k) % 3;
                    if (which == 0) t["copy " + key].push_back(limit_run(d).seconds);
                    if (which == 1) t["run " + key].push_back(vantel_run(d, "the run of the " + key).seconds);
                    if (which == 2)
                        t["reference " + key].push_back(reference_run(d, "the reference of the " + key).seconds);
                }
            }
            if (!opt.wine_exe.empty()) {
                t["posix 120"].push_back(vantel_run(small_shm[120], "the run of 120 months").seconds);
                t["wine 120"].push_back(wine_run(small_shm[120], "-q").seconds);
                t["wine version"].push_back(wine_run(small_shm[120], "--version").seconds);
            }
        }
        stop_wine();

        // Memory, at 1 GiB: the diary made in place, and the pristine
        // copies dropped first to leave room in memory.
        progress("peak memory at 1 GiB");
        for (const auto& [m, d] : small_shm) fs::remove(d.pristine);
        for (const diary& d : ref_diaries) fs::remove(d.pristine);
        fs::remove(big_shm.pristine);
        empty_folder(shm.a);
        empty_folder(shm.system);
        diary huge;
        huge.where = &shm;
        huge.made = write_diary(shm.diary, 1024 * mib, 24, kept_share);
        environment env = drives(shm);
        const fs::path rss_out = shm.root / "rss.txt";
        const outcome rss_run = run({self, "--rss", opt.vantel, "-q"}, env, rss_out);
        check_run(huge, rss_run, rss_out, "the 1 GiB run");
        const double rss_mib = std::strtod(read_text(rss_out).c_str(), nullptr) / 1024.0;

        // ---- The report
        std::printf("machine: %s\n", machine().c_str());
        std::printf("program: %s (%s)\n", opt.vantel.c_str(), version.c_str());
        const std::string disk_type = file_system(disk.root, output);
        std::printf("scratch: disk %s (%s%s); memory %s (%s)\n", disk.root.c_str(), disk_type.c_str(),
                    disk_type == "tmpfs" || disk_type == "ramfs" ? ": in memory, not a disk" : "", shm.root.c_str(),
                    file_system(shm.root, output).c_str());
        std::printf("diaries: date-ordered blocks of short entry lines, CR LF; %d %% of the bytes kept (this month and "
                    "the %d after it), the rest spread over the archived months before this one\n",
                    static_cast<int>(kept_share * 100), kept_months - 1);
        std::printf("times: wall clock of each process (`vantel -q`, or the limit's pass) from its start to its end, "
                    "median of %d runs; the figures take turns, one run each per round\n\n",
                    opt.rounds);

        const auto sec = [&](const std::string& key) { return median(t[key]); };
        const auto bytes_mib = [](std::uint64_t b) { return fixed(static_cast<double>(b) / mib, 1); };

        std::printf("1. The whole run against the limit: one pass that reads the diary in 128 KiB blocks, writes "
                    "the same bytes to one file and fsyncs it once (a process of its own); %s MiB diary, 24 "
                    "archived months\n\n",
                    bytes_mib(big_disk.made.bytes).c_str());
        std::vector<std::vector<std::string>> rows = {
            {"scratch", "run s", "one pass s", "run / one pass", "run / two passes"}};
        for (const char* where : {"disk", "/dev/shm"}) {
            const double run_s = sec(std::string("run ") + where), pass = sec(std::string("limit ") + where);
            rows.push_back({where, fixed(run_s, 3), fixed(pass, 3), fixed(run_s / pass, 2), fixed(run_s / (2 * pass), 2)});
        }
        print_table(rows);

        if (have_strace) {
            std::printf("2. Bytes the run read and wrote: the results of its read, pread64, readv, write, pwrite64, "
                        "writev (and p*v, copy_file_range, sendfile) calls in every thread, under strace; writes to "
                        "standard output and error left out; one run, %s MiB diary, 24 archived months\n\n",
                        bytes_mib(big_shm.made.bytes).c_str());
            print_table({{"diary MiB", "read MiB", "written MiB", "read / diary", "written / diary"},
                         {bytes_mib(big_shm.made.bytes), bytes_mib(io.read), bytes_mib(io.written),
                          fixed(static_cast<double>(io.read) / static_cast<double>(big_shm.made.bytes), 2),
                          fixed(static_cast<double>(io.written) / static_cast<double>(big_shm.made.bytes), 2)}});

            std::printf("3. Barriers per run: calls of fsync, fdatasync, syncfs and sync (strace -f -ttt -T); calls "
                        "whose times overlap, in flight at once in several threads, are one barrier; one run, 1 "
                        "MiB diary, on the disk\n\n");
            rows = {{"archived months", "fsync", "fdatasync", "syncfs", "sync", "calls", "barriers"}};
            for (int m : barrier_months) {
                auto& f = flushes[m];
                rows.push_back({std::to_string(m), std::to_string(f.calls["fsync"]), std::to_string(f.calls["fdatasync"]),
                                std::to_string(f.calls["syncfs"]), std::to_string(f.calls["sync"]),
                                std::to_string(f.total), std::to_string(f.barriers)});
            }
            print_table(rows);

            std::printf("4. The same runs with every flush held 50 ms (strace -f -e inject=%s:delay_enter=50000)\n\n",
                        bench::flush_calls);
            rows = {{"archived months", "barriers", "barriers x 50 ms", "run s", "run / 1-month run", "runs"}};
            for (int m : barrier_months) {
                const std::string key = "held " + std::to_string(m);
                rows.push_back({std::to_string(m), std::to_string(flushes[m].barriers),
                                fixed(0.05 * flushes[m].barriers, 3), fixed(sec(key), 3),
                                fixed(sec(key) / sec("held 1"), 2), std::to_string(t[key].size())});
            }
            print_table(rows);
            std::printf("(a figure whose runs passed %.0f s in all took no more turns: its median is of the runs "
                        "shown)\n\n",
                        held_budget);
        } else {
            std::printf("2.-4. strace was not found: bytes, barriers and held flushes not measured\n\n");
        }

        std::printf("5. The cost per archive: 1 MiB diaries on /dev/shm, drive A: empty before each run\n\n");
        rows = {{"archived months", "run ms"}};
        for (int m : archive_months)
            rows.push_back({std::to_string(m), fixed(1000 * sec("archives " + std::to_string(m)), 2)});
        print_table(rows);
        const double a12 = sec("archives 12"), a120 = sec("archives 120"), a600 = sec("archives 600");
        const double first = 1000 * (a120 - a12) / 108, second = 1000 * (a600 - a120) / 480;
        const double pass1m = sec("limit 1m");
        print_table({{"figure", "value"},
                     {"ms per added archive, 12 to 120 months", fixed(first, 3)},
                     {"ms per added archive, 120 to 600 months", fixed(second, 3)},
                     {"ratio of the two (120-600 / 12-120)", fixed(second / first, 2)},
                     {"one pass of the limit, 1 MiB, ms", fixed(1000 * pass1m, 2)},
                     {"600-month run / two passes of the limit", fixed(a600 / (2 * pass1m), 1)}});

        if (!opt.wine_exe.empty()) {
            const double posix = sec("posix 120"), w = sec("wine 120"), start = sec("wine version");
            std::printf("6. Under wine: %s -q against the POSIX build, 1 MiB diary, 120 archived months, on "
                        "/dev/shm; wine's server kept running\n\n",
                        opt.wine_exe.c_str());
            print_table({{"figure", "value"},
                         {"POSIX build run, s", fixed(posix, 4)},
                         {"vantel.exe run under wine, s", fixed(w, 4)},
                         {"vantel.exe --version under wine (start-up), s", fixed(start, 4)},
                         {"raw ratio: wine run / POSIX run", fixed(w / posix, 2)},
                         {"start-up taken off: (wine run - wine --version) / POSIX run", fixed((w - start) / posix, 2)}});
        } else {
            std::printf("6. Under wine: not run (--wine PATH/vantel.exe)\n\n");
        }

        std::printf("7. Peak resident memory of a whole run (wait4's ru_maxrss, the run started by a small process "
                    "of its own), on /dev/shm\n\n");
        print_table({{"diary MiB", "peak RSS MiB"}, {bytes_mib(huge.made.bytes), fixed(rss_mib, 1)}});

        std::printf("8. The run against a reference split and a plain copy. The reference (a process of its own, "
                    "vantel_bench --reference) is a one-pass split written for these diaries: read(2) of 1 MiB "
                    "blocks, one memchr per line, the bytes copied as they are (CR LF kept), one 1 MiB buffer per "
                    "open file (the new diary, each archive) put out with one write(2) when full, every file's fsync "
                    "in flight at once (a thread each, up to %zu), one fsync of each drive's folder, one rename of "
                    "the new diary over the diary; no checksum. The copy is the limit of table 1. Diaries of %s "
                    "MiB, entry lines of 16 to 120 bytes (CR LF counted): the 323-month one of %.2f M blocks, 10 %% "
                    "of its bytes kept; the 24-month one of %.2f M blocks, half kept\n\n",
                    ref_flushers, bytes_mib(ref_diaries[0].made.bytes).c_str(),
                    static_cast<double>(ref_diaries[0].made.blocks) / 1e6,
                    static_cast<double>(ref_diaries[2].made.blocks) / 1e6);
        std::printf("The reference's files are vantel's, byte for byte: the new diary and every archive, %d files "
                    "compared in all (one run of each, each diary on each scratch, before the timed runs)\n\n",
                    compared);
        rows = {{"diary", "scratch", "run s", "reference s", "copy s", "run / reference", "goal", "run / copy", "goal",
                 "reference / copy"}};
        const auto goal = [](double value, double bound) {
            return "<= " + fixed(bound, 2) + (value <= bound ? " met" : " missed");
        };
        for (const diary& d : ref_diaries) {
            const std::string key = d.name + " " + d.where->name;
            const bool in_memory = d.where == &shm;
            const double run_s = sec("run " + key), ref_s = sec("reference " + key), copy_s = sec("copy " + key);
            const bool copy_goal = d.made.archives == 323;
            rows.push_back({d.name, d.where->name, fixed(run_s, 3), fixed(ref_s, 3), fixed(copy_s, 3),
                            fixed(run_s / ref_s, 2), goal(run_s / ref_s, in_memory ? 1.25 : 1.15),
                            fixed(run_s / copy_s, 2), copy_goal ? goal(run_s / copy_s, in_memory ? 2.6 : 2.3) : "-",
                            fixed(ref_s / copy_s, 2)});
        }
        print_table(rows);
        if (have_strace) {
            std::printf("Bytes read and written, as in table 2 (one traced run of each, on /dev/shm)\n\n");
            rows = {{"diary", "program", "diary MiB", "read MiB", "written MiB", "read / diary", "written / diary"}};
            for (const diary& d : ref_diaries) {
                if (d.where != &shm) continue;
                for (const char* who : {"run", "reference"}) {
                    const bench::io_totals& c = ref_io[std::string(who) + " " + d.name];
                    const auto diary_bytes = static_cast<double>(d.made.bytes);
                    rows.push_back({d.name, std::string(who) == "run" ? "vantel -q" : "reference",
                                    bytes_mib(d.made.bytes), bytes_mib(c.read), bytes_mib(c.written),
                                    fixed(static_cast<double>(c.read) / diary_bytes, 2),
                                    fixed(static_cast<double>(c.written) / diary_bytes, 2)});
                }
            }
            print_table(rows);
        }

        if (opt.samples) {
            std::printf("Every run, in seconds, round by round\n\n");
            rows = {{"figure", "runs"}};
            for (const auto& [key, runs] : t) {
                std::string text;
                for (double s : runs) {
                    if (!text.empty()) text += ' ';
                    text += fixed(s, 4);
                }
                rows.push_back({key, text});
            }
            print_table(rows);
        }
    }
};

int usage() {
    std::fprintf(stderr, "usage: vantel_bench [--wine PATH/vantel.exe] [--vantel PATH] [--rounds N] [--samples]\n"
                 "                    [scratch folder]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--limit") == 0) return limit_pass(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--reference") == 0) return reference_split(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--rss") == 0) return peak_rss(argv[2], argv[3]);
    benchmark b;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--wine" || a == "--vantel" || a == "--rounds") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--wine") b.opt.wine_exe = value;
            if (a == "--vantel") b.opt.vantel = fs::absolute(value).string();
            if (a == "--rounds") b.opt.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (a == "--samples") {
            b.opt.samples = true;
        } else if (!a.empty() && a[0] != '-') {
            b.opt.scratch = a;
        } else {
            return usage();
        }
    }
    b.self = fs::canonical("/proc/self/exe").string();

    // Folders of our own, on the disk and in memory, removed at the end.
    fs::create_directories(b.opt.scratch);
    std::string disk_root = (fs::absolute(b.opt.scratch) / "vantel-bench-XXXXXX").string();
    std::string shm_root = "/dev/shm/vantel-bench-XXXXXX";
    if (::mkdtemp(disk_root.data()) == nullptr) return 1;
    if (::mkdtemp(shm_root.data()) == nullptr) {
        fs::remove_all(disk_root);
        return 1;
    }
    std::snprintf(removal_args[0], sizeof removal_args[0], "rm");
    std::snprintf(removal_args[1], sizeof removal_args[1], "-rf");
    std::snprintf(removal_args[2], sizeof removal_args[2], "%s", disk_root.c_str());
    removal_argv[0] = removal_args[0];
    removal_argv[1] = removal_args[1];
    removal_argv[2] = removal_args[2];
    static char shm_arg[4096];
    std::snprintf(shm_arg, sizeof shm_arg, "%s", shm_root.c_str());
    removal_argv[3] = shm_arg;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    int status = 0;
    try {
        b.disk = make_place("disk", disk_root, true);
        b.shm = make_place("/dev/shm", shm_root, false);
        b.output = b.shm.root / "output.txt";
        b.main();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "vantel_bench: %s\n", e.what());
        b.stop_wine();
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(disk_root, ec);
    fs::remove_all(shm_root, ec);
    return status;
}
