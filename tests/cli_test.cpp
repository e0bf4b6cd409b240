// The command line: each form of it on a scratch diary, what it prints, its
// exit status and that nothing on either drive changed; a quiet run; the
// folders that the help names; and the preview: its figures against what a
// run then does, and where it says a run would stop.
#include <sstream>
#include <string>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const std::string usage = "Usage: vantel [-n|--dry-run] [-q|--quiet] [-h|--help] [--version]\n";
const std::string nov91 = "Fr 01/11/91\nbonfire\n";
const std::string may92 = "Tu 05/05/92\nspring\n";
const std::string jun92 = "Mo 01/06/92\njune\n";

class CliTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << "libfaketime is not installed";
    }
    run_result vantel(const std::vector<std::string>& args) { return run_vantel_on("1992-06-15", root, args); }
};

TEST_F(CliTest, EachFormOfTheCommandLine) {
    struct form {
        std::vector<std::string> args;
        int status;
        std::string out_has;  // a piece of standard output ("" for none at all)
        std::string err;      // all of standard error
    };
    const form forms[] = {
        {{"--help"}, 0, usage + "\nMoves every block", ""},
        {{"-h"}, 0, "  A: is " , ""},
        {{"--version"}, 0, "vantel 1.0\n", ""},
        {{"--x"}, 2, "", "vantel: unknown option '--x'\n" + usage},
        {{"-x"}, 2, "", "vantel: unknown option '-x'\n" + usage},
        {{"-nx"}, 2, "", "vantel: unknown option '-x'\n" + usage},
        {{"--help=yes"}, 2, "", "vantel: unknown option '--help=yes'\n" + usage},
        {{"diary.dry"}, 2, "", "vantel: unexpected argument 'diary.dry'\n" + usage},
        {{"-n", "--", "-q"}, 2, "", "vantel: unexpected argument '-q'\n" + usage},
        {{"-"}, 2, "", "vantel: unexpected argument '-'\n" + usage},
        {{"-n"}, 0, "a:NOV91.DRY would get 2 lines, 22 bytes (a new file)\n", ""},
        {{"--dry-run", "--"}, 0, "c:\\system\\diary.dry would keep 2 lines, 19 bytes\n", ""},
    };
    for (const auto& f : forms) {
        std::string shown;
        for (const auto& a : f.args) shown += a + " ";
        SCOPED_TRACE(shown);
        write_file(diary, crlf(nov91 + may92 + jun92));
        const file_map before = both_drives();
        const run_result r = vantel(f.args);
        EXPECT_EQ(r.status, f.status);
        if (f.out_has.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(f.out_has), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err, f.err);
        EXPECT_TRUE(same_files(both_drives(), before)) << "nothing changed on either drive";
    }
}

TEST_F(CliTest, HelpAndPreviewNameTheFoldersOfTheDrives) {
    write_file(diary, crlf(jun92));
    for (const char* arg : {"--help", "-n"}) {
        const run_result r = vantel({arg});
        EXPECT_NE(r.out.find("  A: is " + drive_a.string() + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  C: is " + drive_c.string() + "\n"), std::string::npos) << r.out;
    }
    fs::remove_all(drive_a);
    EXPECT_NE(vantel({"-h"}).out.find("  A: is " + drive_a.string() + " (missing)\n"), std::string::npos);
}

// A quiet run, and a second one that finds nothing to archive: both whole
// jobs, status 0. (The status of each refusal is in the refusal table.)
TEST_F(CliTest, QuietRunHasNoPauseAndNoNotice) {
    write_file(diary, crlf(may92 + jun92));
    const run_result r = vantel({"-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n");
    EXPECT_LT(r.seconds, 1.5);
    EXPECT_EQ(read_file(diary), crlf(jun92));

    const file_map archived = both_drives();
    const run_result again = vantel({"-q"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Updating DIARY.DRY\n");
    EXPECT_TRUE(same_files(both_drives(), archived)) << "nothing more to archive";
}

// The preview's figures for each archive are what the run then adds.
TEST_F(CliTest, PreviewFiguresAreWhatTheRunDoes) {
    write_file(drive_a / "NOV91.DRY", crlf("Fr 01/11/91\nearlier\n") + "\x1a");
    write_file(drive_a / "MAY92.DRY", "Tu 01/05/92\r\nno line end");
    const std::string diary_bytes = crlf(nov91 + "Mo 03/02/92\nfeb\nwith two lines\n" + may92 + jun92) +
                                    std::string(150, 'L') + "\r\nlast";
    write_file(diary, diary_bytes);
    const file_map before = files_under(drive_a);
    const run_result preview = vantel({"-n"});
    ASSERT_EQ(preview.status, 0) << preview.out;
    EXPECT_TRUE(same_files(files_under(drive_a), before));
    EXPECT_EQ(escaped(read_file(diary)), escaped(diary_bytes));

    // Lines "a:NAME would get N lines, B bytes (a new file)" and
    // "c:\system\diary.dry would keep N lines, B bytes".
    std::map<std::string, long long> predicted;
    std::map<std::string, bool> predicted_new;
    std::string kept_lines;
    std::string kept_bytes;
    std::istringstream lines(preview.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, would, verb, count, unit, bytes;
        words >> name >> would >> verb >> count >> unit >> bytes;
        if (would != "would") continue;
        if (verb == "get") {
            predicted[name.substr(2)] += std::stoll(bytes);
            predicted_new[name.substr(2)] = line.find("(a new file)") != std::string::npos;
        } else if (verb == "keep") {
            kept_lines = count;
            kept_bytes = bytes;
        }
    }
    EXPECT_EQ(predicted.size(), 3u) << preview.out;
    EXPECT_EQ(kept_lines, "4") << preview.out;

    const run_result r = vantel({"-q"});
    ASSERT_EQ(r.status, 0) << r.out;
    const file_map after = files_under(drive_a);
    for (const auto& [name, bytes] : predicted) {
        SCOPED_TRACE(name);
        ASSERT_EQ(after.count(name), 1u);
        const long long grown = static_cast<long long>(after.at(name).size()) -
                                static_cast<long long>(before.count(name) ? before.at(name).size() : 0);
        EXPECT_EQ(grown, bytes);
        EXPECT_EQ(predicted_new[name], before.count(name) == 0);
    }
    EXPECT_EQ(std::to_string(read_file(diary).size()), kept_bytes);
}

TEST_F(CliTest, PreviewSaysWhereARunWouldStop) {
    struct stop_case {
        const char* name;
        void (*arrange)(const fs::path& a, const fs::path& diary);
        int status;
        std::string out_has;
    };
    const stop_case cases[] = {
        {"a journal left", [](const fs::path& a, const fs::path&) { write_file(a / "VANTEL.JNL", "-1 a:X.DRY\r\n"); },
         0, "a run would first undo an earlier run"},
        {"a commit record left",
         [](const fs::path& a, const fs::path&) {
             write_file(a / "VANTEL.JNL", "vantel commit 1\r\ndiary c:\\system\\diary.dry\r\n"
                                          "read 1 2 3 4 5 6\r\nnew 7 8\r\nend\r\n");
         },
         0, "a run would first finish an earlier run"},
        {"a temporary diary left", [](const fs::path& a, const fs::path&) { write_file(a / "NDIARY.TMP", "x"); }, 1,
         "vantel:ERROR - a:ndiary.tmp is left from an earlier run\n"},
        {"a read-only diary", [](const fs::path&, const fs::path& d) { fs::permissions(d, fs::perms::owner_read); },
         1, "vantel:ERROR - can't replace c:\\system\\diary.dry\n"},
        {"an archive with data after its end mark",
         [](const fs::path& a, const fs::path&) { write_file(a / "MAY92.DRY", "\x1a" "x"); }, 1,
         "vantel:ERROR - can't append to a:MAY92.DRY: it has data after its end mark\n"},
        {"a corrupt diary", [](const fs::path&, const fs::path& d) { write_file(d, "x\n"); }, 1,
         "vantel:ERROR - diary.dry is corrupt!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(diary, crlf(may92 + jun92));
        c.arrange(drive_a, diary);
        const file_map before = both_drives();
        const run_result r = vantel({"--dry-run"});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        EXPECT_TRUE(same_files(both_drives(), before));
        fs::permissions(diary, fs::perms::owner_all);
    }
}

}  // namespace
