// Hostile diaries: binary garbage, a line of 10 MiB, a million date lines,
// and months and years that are negative, zero or huge. No crash, no file
// outside drive A:, no name that is not a plain file name, and every line
// exactly where it belongs.
#include <random>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

class HostileTest : public ScratchTest {
protected:
    // Runs vantel on `bytes` at today's date and checks the outcome against
    // the model.
    void check_run(const std::string& bytes) {
        write_file(diary, bytes);
        const run_model model = model_run_today(bytes);

        std::vector<std::string> argv;
        if (have_tool("strace"))  // skips the pause
            argv = strace_command().log_discarded().inject("clock_nanosleep", "retval=0").argv();
        argv.push_back(vantel_binary());
        const run_result r = run(argv, root);
        EXPECT_EQ(r.status, model.corrupt || model.data_after_mark ? 1 : 0) << r.err;

        for (const auto& [name, content] : files_under(root)) {
            EXPECT_TRUE(name.rfind("floppy/", 0) == 0 || name.rfind("hd/", 0) == 0) << "outside the drives: " << name;
        }
        for (const auto& [name, content] : files_under(drive_a)) {
            const std::string base = name.size() > 4 ? name.substr(0, name.size() - 4) : "";
            const bool plain = !base.empty() && base.size() <= 30 && name.substr(base.size()) == ".DRY" &&
                               base.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string::npos;
            EXPECT_TRUE(plain) << "not a plain archive name: " << name;
        }
        if (model.data_after_mark || model.corrupt) {
            // A corrupt diary is told at its first line, before the walk
            // shows anything; data after its end mark once it is read, the
            // walk's own messages on standard output. Either is the diary's
            // content, no failure of a host file: no second line.
            const std::string refusal = model.corrupt ? "vantel:ERROR - diary.dry is corrupt!\n"
                                                      : "vantel:ERROR - diary.dry has data after its end mark\n";
            if (model.corrupt) {
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(r.err, refusal);
            EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out.substr(0, 2000);
            EXPECT_TRUE(files_under(drive_a).empty());
            EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", bytes}})) << "the diary untouched";
            return;
        }
        EXPECT_EQ(r.err, "") << r.out.substr(0, 2000);
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}})) << "the diary differs";
    }
};

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

TEST_F(HostileTest, BinaryGarbage) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        check_run(random_bytes(1 << 20, seed));  // almost surely corrupt
        // The same after a good first line: garbage lines, CRs, NULs, and
        // a Ctrl-Z somewhere, which is refused for the data after it; and
        // garbage whose first Ctrl-Z is followed only by more of them.
        const std::string garbage = random_bytes(1 << 20, seed + 100);
        check_run("Tu 16/01/90\r\n" + garbage);
        check_run("Tu 16/01/90\r\n" + garbage.substr(0, garbage.find('\x1a')) + "\x1a\x1a");
    }
}

TEST_F(HostileTest, GarbageWithoutCtrlZOrCr) {
    std::string bytes = random_bytes(1 << 20, 7);
    for (char& c : bytes) {
        if (c == '\x1a' || c == '\r') c = '\n';
    }
    check_run("Tu 16/01/90\n" + bytes);
}

TEST_F(HostileTest, ALineOfTenMebibytes) {
    check_run("Tu 16/01/90\nbefore\n" + std::string(10 << 20, 'x') + "\nMo 01/12/99\nafter\n");
    check_run("Tu 16/01/90\n" + std::string(10 << 20, 'y'));  // and no line end at all
}

TEST_F(HostileTest, AMillionDateLines) {
    // In date order over forty months of the past, then some to come.
    std::string bytes;
    bytes.reserve(13'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        const int month = i / 25'000;  // 0 to 39
        char line[16];
        std::snprintf(line, sizeof line, "Tu %02d/%02d/%02d\n", i % 28 + 1, month % 12 + 1, 80 + month / 12);
        bytes += line;
    }
    bytes += "We 01/01/99\nlater\n";
    check_run(bytes);
}

TEST_F(HostileTest, MonthsAndYearsOutOfRange) {
    // Each line is 11 characters and its newline, with digits at 9 and 10.
    check_run(
        "Tu 16/05/80\n"
        "a/-2/-99999\nnegative month, negative year\n"
        "a/99999/-99\nhuge month\n"
        "a/0/0000000\nmonth and year zero\n"
        "a/1/9999999\na year to come\n"
        "a/1/-999999\na year long gone\n"
        "a/-99999/00\nnegative month in year zero\n"
        "a/+13/+0001\nsigns\n"
        "/ 7/\t \t 50\nblanks before the numbers\n"
        "a/12/999999\n"
        "a//13//0045\nempty fields are skipped\n"
        "a/3/-000001\nminus one\n");
}

}  // namespace
