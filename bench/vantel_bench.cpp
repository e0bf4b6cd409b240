// Speed and memory of vantel against the limit of its work: a plain
// buffered copy of the same bytes that drops CRs and writes CR LF lines.
//
//   vantel_bench [folder for scratch files] [sizes in MiB...]
//
// For each diary size it prints the split alone and the whole run's work
// (size check to the end of the diary's replacement, without the pause and
// the notice) in MB/s, the baseline in MB/s, their ratios, and the peak
// resident memory of a whole vantel run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/purge_journal.h"
#include "driver/run_files.h"
#include "driver/split_diary.h"
#include "driver/vantel.h"
#include "platform/dos.h"
#include "support/get_date.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int repeats = 3;

// A diary of `bytes` bytes: date-ordered blocks of short entry lines with
// CR LF ends, half of them in the 24 months before this one (purged, into 24
// archives) and half in this month and the 23 after it (kept).
std::string make_diary(std::size_t bytes) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const int this_month = (local.tm_year + 1900) * 12 + local.tm_mon;
    const int months = 48;
    const std::size_t per_month = bytes / months;
    static const char* const words[] = {"met", "the", "garden", "letter", "rain", "train", "supper",
                                        "called", "about", "market", "wrote", "walked"};
    std::string diary;
    diary.reserve(bytes + 4096);
    unsigned seed = 1;
    for (int m = 0; m < months; ++m) {
        const int when = this_month - 24 + m;
        const std::size_t month_end = per_month * static_cast<std::size_t>(m + 1);
        for (int day = 1; diary.size() < month_end; day = day % 28 + 1) {
            char date[16];
            std::snprintf(date, sizeof date, "Tu %02d/%02d/%02d\r\n", day, when % 12 + 1, (when / 12) % 100);
            diary += date;
            for (int line = 0; line < 6 && diary.size() < month_end; ++line) {
                const int n = 3 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 28) % 8;
                for (int w = 0; w < n; ++w) {
                    diary += words[(seed = seed * 1103515245u + 12345u) >> 28 & 7];
                    diary += ' ';
                }
                diary += "and so on.\r\n";
            }
        }
    }
    return diary;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void clear_folder(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// The limit: 64 KiB reads, CRs dropped, CR LF written, flushed to disk.
void baseline_copy(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) std::exit(1);
    static char ibuf[64 * 1024];
    static char obuf[128 * 1024 + 16];
    ssize_t n;
    while ((n = ::read(in, ibuf, sizeof ibuf)) > 0) {
        std::size_t o = 0;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = ibuf[i];
            if (c == '\r') continue;
            if (c == '\n') obuf[o++] = '\r';
            obuf[o++] = c;
        }
        if (::write(out, obuf, o) != static_cast<ssize_t>(o)) std::exit(1);
    }
    if (n < 0 || ::fsync(out) != 0) std::exit(1);
    ::close(in);
    ::close(out);
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs `binary` in `cwd` and returns its peak resident memory in KiB.
long run_for_rss(const char* binary, const char* cwd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd) != 0) ::_exit(126);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(binary, binary, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

// The peak resident memory of a whole vantel run. A child forked from this
// process would count this process's pages too, so the measuring is done by
// a fresh, small copy of this program.
long peak_rss_kib(const std::string& self, const std::string& binary, const fs::path& cwd) {
    const std::string cmd = "'" + self + "' --rss '" + binary + "' '" + cwd.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    long kib = -1;
    if (p == nullptr || std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    if (p != nullptr) ::pclose(p);
    return kib;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--rss") == 0) {
        std::printf("%ld\n", run_for_rss(argv[2], argv[3]));
        return 0;
    }
    // A fresh folder of our own inside the one given, removed at the end.
    const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    fs::create_directories(parent);
    std::string templ = (parent / "vantel-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return 1;
    const fs::path scratch = templ;
    std::vector<int> sizes_mib = {1, 64, 512};
    if (argc > 2) {
        sizes_mib.clear();
        for (int i = 2; i < argc; ++i) sizes_mib.push_back(std::atoi(argv[i]));
    }
    const std::string binary = fs::absolute(fs::path(argv[0]).parent_path() / ".." / "vantel").lexically_normal().string();
    const fs::path a = scratch / "a";
    const fs::path c = scratch / "c";
    const fs::path diary = c / "SYSTEM" / "DIARY.DRY";
    const fs::path pristine = scratch / "pristine.dry";
    fs::create_directories(a);
    fs::create_directories(c / "SYSTEM");
    ::setenv("VANTEL_DRIVE_A", a.c_str(), 1);
    ::setenv("VANTEL_DRIVE_C", c.c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    FILE* report = ::fdopen(::dup(2), "w");

    std::fprintf(report, "machine: %s\nscratch: %s (median of %d runs each)\n\n", machine().c_str(),
                 scratch.c_str(), repeats);
    std::fprintf(report, "%8s %12s %12s %9s %12s %14s %12s\n", "diary", "split MB/s", "base MB/s", "split/base",
                 "run MB/s", "run/2x base", "peak RSS");
    for (int mib : sizes_mib) {
        const std::string bytes = make_diary(static_cast<std::size_t>(mib) << 20);
        write_bytes(pristine, bytes);
        const double mb = static_cast<double>(bytes.size()) / 1e6;
        std::vector<double> split_s, base_s, run_s;
        for (int r = 0; r < repeats; ++r) {
            clear_folder(a);
            fs::copy_file(pristine, diary, fs::copy_options::overwrite_existing);
            auto start = clock_type::now();
            baseline_copy(diary, a / "BASELINE.DRY");
            base_s.push_back(seconds_since(start));

            clear_folder(a);
            get_date();
            start = clock_type::now();
            journal_for("c:\\system\\diary.dry");
            dos::stream* fp = dos::fopen("c:\\system\\diary.dry", "r");
            split_result made;
            split_diary(fp, "c:\\system\\VANTEL.NEW", &made);
            forget_journal();
            split_s.push_back(seconds_since(start));

            clear_folder(a);
            start = clock_type::now();
            purge_diary();
            run_s.push_back(seconds_since(start));
        }
        clear_folder(a);
        fs::copy_file(pristine, diary, fs::copy_options::overwrite_existing);
        const long rss = peak_rss_kib(fs::absolute(argv[0]).string(), binary, scratch);
        const double split = median(split_s), base = median(base_s), run = median(run_s);
        std::fprintf(report, "%5d MiB %12.0f %12.0f %9.2f %12.0f %14.2f %9.1f MiB\n", mib, mb / split, mb / base,
                     split / base, mb / run, run / (2 * base), static_cast<double>(rss) / 1024.0);
        std::fflush(report);
    }
    fs::remove_all(scratch);
    return 0;
}
