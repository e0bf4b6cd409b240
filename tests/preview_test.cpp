// The preview against the run that follows it: for every arrangement of the
// diary and drive A: (archives already there, out-of-order months, a run
// stopped midway or after its commit, an archive the run cannot append to),
// what the preview says each archive and the diary would get is what the run
// then does, byte for byte, and the preview ends with the run's status and
// error message. The preview itself changes nothing.
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const char run_date[] = "1992-06-15";

// What a preview said.
struct preview_figures {
    std::map<std::string, long long> bytes;  // archive (host name) -> bytes it would get
    std::map<std::string, bool> is_new;      // archive -> "(a new file)"
    long long kept_bytes = -1;
    std::vector<std::string> errors;         // its lines that hold "ERROR"
};

// The lines of `text` that hold "ERROR", but for those that begin
// "vantel: " (the host path that a run's error is about, which the preview
// does not name, and whose folder's name might hold the word).
std::vector<std::string> error_lines(const std::string& text) {
    std::vector<std::string> errors;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("ERROR") != std::string::npos && !line.starts_with("vantel: ")) errors.push_back(line);
    return errors;
}

// Lines "a:NAME would get N lines, B bytes (a new file)" and
// "c:\system\diary.dry would keep N lines, B bytes".
preview_figures read_preview(const std::string& out) {
    preview_figures f;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, would, verb, count, unit, bytes;
        words >> name >> would >> verb >> count >> unit >> bytes;
        if (would != "would") continue;
        if (verb == "get") {
            const std::string host = name.substr(2);
            EXPECT_EQ(f.bytes.count(host), 0u) << "one line for each archive: " << out;
            f.bytes[host] = std::stoll(bytes);
            f.is_new[host] = line.find("(a new file)") != std::string::npos;
        } else if (verb == "keep") {
            f.kept_bytes = std::stoll(bytes);
        }
    }
    f.errors = error_lines(out);
    return f;
}

bool is_run_file(const std::string& name) {
    return name == "VANTEL.JNL" || name == "NDIARY.TMP";
}

class PreviewTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
    }

    run_result vantel(const std::vector<std::string>& args) { return run_vantel_on(run_date, root, args); }

    // A run killed by strace at the first call of `calls` on `path`, or at
    // the `when`-th call of `calls`.
    run_result killed_path_run(const fs::path& path, const std::string& calls) {
        return run_vantel_on(run_date, root, {"-q"}, killed_at_path(path, calls));
    }
    run_result killed_run(const std::string& calls, int when) {
        return run_vantel_on(run_date, root, {"-q"}, killed_at(calls, when));
    }

    // Previews, then runs, and holds the preview to what the run did.
    // `found` is drive A: as the run will find it once it has undone or
    // finished a stopped run (drive A: as it is, when none was stopped).
    // True when the run did its whole job.
    bool expect_preview_matches_run(const file_map& found) {
        const file_map before = files_on_both_drives();
        const run_result preview = vantel({"-n"});
        EXPECT_EQ(files_on_both_drives(), before) << "the preview changed nothing";
        const preview_figures said = read_preview(preview.out);

        const run_result r = vantel({"-q"});
        EXPECT_EQ(preview.status, r.status) << "preview:\n" << preview.out << "run:\n" << r.out << r.err;
        // The preview tells its stop on standard output, the run on
        // standard error.
        EXPECT_EQ(preview.err, "") << preview.err;
        EXPECT_EQ(error_lines(r.out), std::vector<std::string>{}) << r.out;
        EXPECT_EQ(said.errors, error_lines(r.err)) << "preview:\n" << preview.out << "run:\n" << r.out << r.err;
        if (r.status != 0 || preview.status != 0) return false;

        const file_map after = files_under(drive_a);
        std::map<std::string, long long> grown;
        for (const auto& [name, bytes] : after) {
            if (is_run_file(name)) continue;
            const auto was = found.find(name);
            const long long old_size = was == found.end() ? 0 : static_cast<long long>(was->second.size());
            if (was == found.end() || static_cast<long long>(bytes.size()) != old_size)
                grown[name] = static_cast<long long>(bytes.size()) - old_size;
        }
        std::map<std::string, long long> predicted;
        for (const auto& [name, bytes] : said.bytes)
            if (bytes != 0 || found.count(name) == 0) predicted[name] = bytes;
        EXPECT_EQ(predicted, grown) << "preview:\n" << preview.out << "run:\n" << r.out;
        for (const auto& [name, is_new] : said.is_new) EXPECT_EQ(is_new, found.count(name) == 0) << name;
        EXPECT_EQ(said.kept_bytes, static_cast<long long>(read_file(diary).size())) << preview.out;
        return true;
    }
};

const std::string nov91 = "Fr 01/11/91\nbonfire\n";
const std::string mar92 = "We 04/03/92\nmarch\n";
const std::string apr92 = "Th 02/04/92\napril\nshowers\n";
const std::string may92 = "Tu 05/05/92\nspring\n";
const std::string jun92 = "Mo 01/06/92\njune\n";

TEST_F(PreviewTest, FiguresAreWhatTheRunDoes) {
    struct preview_case {
        const char* name;
        std::string diary;
        file_map a;  // drive A: before
        void (*then)(const fs::path& a) = nullptr;  // what happens to drive A: next
    };
    const std::string earlier_may = crlf("Tu 01/05/92\nearlier\n");
    const std::vector<preview_case> cases = {
        {"archives there: one with an end mark, one without a last line end",
         crlf(nov91 + "Mo 03/02/92\nfeb\nwith two lines\n" + may92 + jun92) + std::string(150, 'L') + "\r\nlast",
         {{"NOV91.DRY", crlf("Fr 01/11/91\nearlier\n") + "\x1a\x1a"}, {"MAY92.DRY", "Tu 01/05/92\r\nno line end"}}},
        {"May, June, May: one archive", crlf(may92 + jun92 + may92), {}},
        {"March, April, March: the archive reopened", crlf(mar92 + apr92 + mar92 + jun92),
         {{"MAR92.DRY", "Mo 02/03/92\r\nno line end"}}},
        {"every block archived", crlf(nov91 + may92), {}},
        {"nothing archived", crlf(jun92), {}},
        {"an empty diary", "", {}},
        {"a read-only archive", crlf(nov91 + may92 + jun92), {{"MAY92.DRY", earlier_may}},
         [](const fs::path& a) { fs::permissions(a / "MAY92.DRY", fs::perms::owner_read); }},
        {"an archive with data after its end mark", crlf(nov91 + may92 + jun92),
         {{"MAY92.DRY", earlier_may + "\x1a" "x"}}},
        {"a corrupt diary", crlf("no date\n" + may92), {}},
        // Told once the diary is read, after the archives are looked at;
        // a corrupt first line before it.
        {"data after the diary's end mark", crlf(nov91 + may92) + "\x1a" + crlf(jun92), {}},
        {"data after the end mark of a corrupt diary", crlf("no date\n" + may92) + "\x1a" + crlf(jun92), {}},
        {"data after the diary's end mark and an archive that is a folder",
         crlf(nov91 + may92) + "\x1a" + crlf(jun92), {},
         [](const fs::path& a) { fs::create_directories(a / "MAY92.DRY"); }},
        {"an archive that is a folder", crlf(may92 + jun92), {},
         [](const fs::path& a) { fs::create_directories(a / "MAY92.DRY"); }},
        {"a temporary diary left", crlf(may92 + jun92), {{"NDIARY.TMP", "kept lines\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        for (const auto& [name, bytes] : c.a) write_file(drive_a / name, bytes);
        write_file(diary, c.diary);
        if (c.then != nullptr) c.then(drive_a);
        expect_preview_matches_run(files_under(drive_a));
        std::error_code ignored;
        fs::permissions(drive_a / "MAY92.DRY", fs::perms::owner_all, ignored);
    }
}

// A run stopped midway is undone first: its archives are taken at the
// lengths its journal gives, and what it created is not there.
TEST_F(PreviewTest, AfterARunStoppedMidway) {
    const std::string earlier_may = crlf("Tu 01/05/92\nearlier\n");
    const std::string marked_mar = crlf("Mo 02/03/92\nmarked\n") + "\x1a";
    write_file(diary, crlf(mar92 + apr92 + may92 + jun92));
    const file_map found = {{"MAY92.DRY", earlier_may}, {"MAR92.DRY", marked_mar}};
    for (const auto& [name, bytes] : found) write_file(drive_a / name, bytes);
    // Stopped as it flushes the new April archive: March is appended to
    // (cut before its mark first), April half made.
    ASSERT_NE(killed_path_run(drive_a / "APR92.DRY", "fsync").status, 0);
    ASSERT_TRUE(fs::exists(drive_a / "VANTEL.JNL"));
    ASSERT_NE(files_under(drive_a), found);
    const run_result preview = vantel({"-n"});
    EXPECT_NE(preview.out.find("a run would first undo an earlier run that was stopped midway"), std::string::npos)
        << preview.out;
    EXPECT_NE(preview.out.find("a:APR92.DRY would get 3 lines, 29 bytes (a new file)\n"), std::string::npos)
        << preview.out;
    expect_preview_matches_run(found);
    EXPECT_EQ(escaped(read_file(drive_a / "MAR92.DRY")),
              escaped(marked_mar.substr(0, marked_mar.size() - 1) + crlf(mar92) + "\x1a"));
}

// A run stopped after its commit is finished first: the diary is then the
// new diary (with what was appended since), whose blocks all stay; and one
// stopped after its rename, before it deleted the old diary it kept, which
// the diary application appended to meanwhile: the finish carries the
// entry from there to the new diary.
TEST_F(PreviewTest, AfterARunStoppedPastItsCommit) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    const fs::path system = drive_c / "SYSTEM";
    const struct {
        const char* name;
        fs::path stopped_at;  // the run is killed at its rename of this file, or at its deletion
        const char* calls;
        fs::path appended;  // the file an entry is appended to next, if any
    } cases[] = {
        {"the diary as it was read", system / "VANTEL.NEW", "rename,renameat,renameat2", {}},
        {"an entry appended since", system / "VANTEL.NEW", "rename,renameat,renameat2", diary},
        {"replaced, an entry in the old diary to carry", system / "VANTEL.OLD", "unlink,unlinkat",
         system / "VANTEL.OLD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(diary, crlf(nov91 + may92 + jun92));
        const run_result killed = killed_path_run(c.stopped_at, c.calls);
        ASSERT_NE(killed.status, 0);
        ASSERT_EQ(read_file(system / "VANTEL.RUN").find("\r\ncommitted\r\n") != std::string::npos, true);
        if (!c.appended.empty()) write_file(c.appended, read_file(c.appended) + crlf("Tu 16/06/92\nafter the kill\n"));
        const run_result preview = vantel({"-n"});
        EXPECT_NE(preview.out.find("a run would first finish an earlier run"), std::string::npos) << preview.out;
        EXPECT_EQ(preview.out.find(" would get "), std::string::npos) << "its archives are complete: " << preview.out;
        expect_preview_matches_run(files_under(drive_a));
        EXPECT_EQ(read_file(diary).find("after the kill") != std::string::npos, !c.appended.empty())
            << "the entry kept, once";
    }
}

// Random diaries of the split's kinds over random archives, some runs
// stopped at a random point first.
TEST_F(PreviewTest, RandomDiariesAndStoppedRuns) {
    const bool can_kill = have_tool("strace");
    std::mt19937 rng(20261223);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int months[][2] = {{11, 91}, {12, 91}, {1, 92}, {3, 92}, {5, 92}, {6, 92}, {8, 92}, {1, 93}, {15, 91}, {0, 92}};
    const char* const hosts[] = {"NOV91.DRY", "DEC91.DRY", "JAN92.DRY", "MAR92.DRY", "MAY92.DRY"};
    const int trials = 60;
    int midway = 0;
    int committed = 0;
    int refused = 0;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        std::string text;
        if (pick(20) == 0) text += "an entry before any date\n";
        const int blocks = 1 + pick(8);
        for (int b = 0; b < blocks; ++b) {
            const auto& m = months[pick(10)];
            char date[16];
            std::snprintf(date, sizeof date, "Mo %02d/%02d/%02d\n", 1 + pick(28), m[0], m[1]);
            text += date;
            for (int e = pick(4); e > 0; --e) {
                switch (pick(5)) {
                    case 0: text += std::string(static_cast<std::size_t>(90 + pick(120)), 'w') + "\n"; break;
                    case 1: text += "Call 1/2/93\n"; break;
                    case 2: text += std::string("nul \0 byte\n", 11); break;
                    default: text += "an entry\n"; break;
                }
            }
        }
        std::string bytes = pick(3) == 0 ? text : crlf(text);
        if (pick(4) == 0 && !bytes.empty()) bytes.pop_back();  // no last line end
        if (pick(6) == 0) bytes += "\x1a";
        write_file(diary, bytes);
        for (const char* host : hosts) {
            if (pick(3) != 0) continue;
            std::string archive = crlf("Su 01/01/90\nolder\n");
            if (pick(3) == 0) archive += "no line end";
            if (pick(3) == 0) archive += std::string(static_cast<std::size_t>(1 + pick(2)), '\x1a');
            if (pick(12) == 0) archive += "\x1a" "data";
            write_file(drive_a / host, archive);
            if (pick(12) == 0) fs::permissions(drive_a / host, fs::perms::owner_read);
        }
        file_map found = files_under(drive_a);
        if (can_kill && pick(2) == 0) {
            // A call, and how far into the run its kill may come.
            static const std::pair<const char*, int> calls[] = {
                {"write", 30}, {"fsync", 12}, {"rename,renameat,renameat2", 3}, {"unlink,unlinkat", 4}, {"openat", 20}};
            const auto& [call, reach] = calls[pick(5)];
            const run_result killed = killed_run(call, 1 + pick(reach));
            // A run stopped past its commit has completed its archives, as
            // has one that ended; one stopped before it is undone, back to
            // drive A: as it was.
            const fs::path journal = drive_a / "VANTEL.JNL";
            const bool record =
                read_file(drive_c / "SYSTEM" / "VANTEL.RUN").find("\r\ncommitted\r\n") != std::string::npos;
            if (!fs::exists(journal) || record) found = files_under(drive_a);
            if (killed.status != 0 && fs::exists(journal)) ++(record ? committed : midway);
        }
        if (!expect_preview_matches_run(found)) ++refused;
        for (const char* host : hosts) {
            std::error_code ignored;
            fs::permissions(drive_a / host, fs::perms::owner_all, ignored);
        }
        if (HasFailure()) break;
    }
    std::printf("preview against the run: %d trials, %d after a run stopped midway, %d after one stopped past its "
                "commit, %d refused\n",
                trials, midway, committed, refused);
}

}  // namespace
