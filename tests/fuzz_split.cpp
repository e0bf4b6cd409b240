// libFuzzer target: arbitrary bytes as a diary, split at an arbitrary current
// month and year. The first two bytes choose the month and the year; the
// rest is the diary. Every line read must reach exactly the file the rules
// send it to, once, in order; a corrupt diary must write nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "driver/journal.h"
#include "driver/run_files.h"
#include "driver/split_diary.h"
#include "platform/dos.h"
#include "platform/seams.h"
#include "support/get_date.h"
#include "tests/model.h"

namespace {

namespace fs = std::filesystem;

struct program_end {};

[[noreturn]] void throw_on_exit(int) { throw program_end{}; }

fs::path scratch;

void set_up() {
    // In memory, for speed; named as the tests name their scratch folders
    // (tests/scratch.cpp), so that the test command tells one it left.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const char* run = std::getenv("VANTEL_TEST_RUN");
    const std::string prefix =
        std::string("vantel-test-") + (run != nullptr && *run != '\0' ? std::string(run) + "-" : "");
    std::string templ = (base / (prefix + "fuzz-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    scratch = templ;
    fs::create_directories(scratch / "a");
    fs::create_directories(scratch / "c" / "SYSTEM");
    ::setenv("VANTEL_DRIVE_A", (scratch / "a").c_str(), 1);
    ::setenv("VANTEL_DRIVE_C", (scratch / "c").c_str(), 1);
    dos::seams::set_exit_hook(throw_on_exit);
    std::atexit([] { fs::remove_all(scratch); });
    // The messages are not what is judged here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

std::map<std::string, std::string> drive_a_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(scratch / "a")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "promise broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size < 2) return 0;
    const int month = data[0] % 12 + 1;
    const int year = data[1] % 100;
    const std::string diary(reinterpret_cast<const char*>(data) + 2, size - 2);

    for (const auto& entry : fs::directory_iterator(scratch / "a")) fs::remove_all(entry.path());
    {
        std::ofstream out(scratch / "c" / "SYSTEM" / "DIARY.DRY", std::ios::binary | std::ios::trunc);
        out.write(diary.data(), static_cast<std::streamsize>(diary.size()));
    }
    std::snprintf(MONTH, sizeof MONTH, "%02d", month);
    std::snprintf(YEAR, sizeof YEAR, "%02d", year);

    const vantel_test::run_model model = vantel_test::model_run(diary, month, year);
    // Each input is a run of its own, with a state of its own: one that
    // ends takes its undo through it.
    static run_state rs;
    rs = run_state{};
    set_up_run_end(rs);
    journal_for(rs, "c:\\system\\diary.dry");
    dos::stream* fp = dos::fopen("c:\\system\\diary.dry", "r");
    require(fp != nullptr, "the diary opens");
    bool ended = false;
    split_result made;
    try {
        split_diary(rs, fp, "c:\\system\\VANTEL.NEW", &made);
    } catch (const program_end&) {
        ended = true;
    }

    auto files = drive_a_files();
    if (model.corrupt || model.data_after_mark) {
        // Text after the end mark is found at the end of the one read: a
        // diary as short as these has had nothing written by then.
        require(ended, "a corrupt diary, or one with data after its end mark, ends the run");
        require(files.empty(), "a corrupt diary, or one with data after its end mark, writes nothing");
        require(!fs::exists(scratch / "c" / "SYSTEM" / "VANTEL.NEW"), "and makes no new diary");
        return 0;
    }
    require(!ended, "a sound diary is split to its end");
    require(made.archived == !model.appended.empty(), "a block before this month is archived");
    const fs::path new_diary = scratch / "c" / "SYSTEM" / "VANTEL.NEW";
    if (!made.archived) {
        // Nothing to archive: the diary stays as it is, and nothing is made.
        require(files.empty(), "nothing to archive writes nothing on A:");
        require(!fs::exists(new_diary), "and makes no new diary");
        return 0;
    }
    require(made.kept == !model.kept.empty(), "a line stays in the new diary");
    require(files.count("VANTEL.JNL") == 1, "a journal of what was written");
    forget_journal(rs);
    files = drive_a_files();
    std::string kept_bytes;
    {
        std::ifstream in(new_diary, std::ios::binary);
        kept_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(new_diary);
    require(kept_bytes == model.kept, "the kept lines, each once and in order");
    require(files == model.appended, "each archive holds its month's lines, each once and in order");
    return 0;
}
