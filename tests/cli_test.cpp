// The command line: each form of it on a scratch diary, what it prints, its
// exit status and that nothing on either drive changed; a quiet run; its
// errors on standard error with the host path they concern, its output
// discarded or its floppy full; the folders that the help names; where the
// preview says a run would stop; and a run with its standard descriptors
// closed. The preview's figures against the run are in preview_test.cpp.
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const std::string usage =
    "Usage: vantel [-n|--dry-run] [-q|--quiet] [--dosbox[=FILE]] [--floppy-lost] [-h|--help] [--version]\n";
const std::string nov91 = "Fr 01/11/91\nbonfire\n";
const std::string may92 = "Tu 05/05/92\nspring\n";
const std::string jun92 = "Mo 01/06/92\njune\n";

class CliTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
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
        {{"--dosbox="}, 2, "", "vantel: no file after '--dosbox='\n" + usage},
        {{"--dosbox", "dosbox.conf"}, 2, "", "vantel: unexpected argument 'dosbox.conf'\n" + usage},
        {{"--dosbox-x"}, 2, "", "vantel: unknown option '--dosbox-x'\n" + usage},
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

// Errors go to standard error: a quiet run with its output sent to
// /dev/null, as a job started from cron or a script runs it, still tells
// why it stopped, and which host folder drive A: stands for.
TEST_F(CliTest, QuietRunWithItsOutputDiscardedStillShowsItsError) {
    write_file(diary, crlf(may92 + jun92));
    fs::remove_all(drive_a);
    const file_map before = both_drives();
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >/dev/null", "sh", vantel_binary(), "-q"};
    const run_result r = run(argv, root, dated("1992-06-15"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "diskfree:ERROR - in getdfree\nvantel: A: is " + drive_a.string() +
                         ": No such file or directory\n");
    EXPECT_TRUE(same_files(both_drives(), before));
}

// A floppy with room for the diary's bytes but not for as many files as
// its months (each takes a whole page of the tmpfs): the start checks pass,
// an archive's write fails, the run is undone, and the error is followed
// by the host file it was and the system's reason.
TEST_F(CliTest, AFullFloppyNamesTheHostFileAndTheReason) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << skip_reason::no_tmpfs;
    mount_small(drive_a, "64k");
    std::string text;
    for (int year = 90; year <= 92; ++year) {
        for (int month = 1; month <= (year == 92 ? 6 : 12); ++month) {
            char block[32];
            std::snprintf(block, sizeof block, "Mo 03/%02d/%02d\nentry\n", month, year);
            text += block;
        }
    }
    const std::string bytes = crlf(text);
    const run_model model = model_run(bytes, 6, 92);
    ASSERT_GT(model.appended.size() * 4096, 65536u) << "more archives than the floppy has pages";
    ASSERT_LT(bytes.size(), 65536u) << "fewer bytes than the floppy has room for";
    write_file(diary, bytes);
    const run_result r = vantel({"-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Creating a:JAN90.DRY\n", 0), 0u) << r.out;
    const std::string said = "vantel:ERROR - can't write a:";
    ASSERT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    const std::string name = r.err.substr(said.size(), r.err.find('\n') - said.size());
    EXPECT_EQ(model.appended.count(name), 1u) << name;
    // (The Windows build gives the path in its own separators, and no
    // reason: its layer does not report through errno.)
    if (testing_windows_build()) {
        EXPECT_EQ(r.err.rfind(said + name + "\nvantel: a:" + name + " is ", 0), 0u) << r.err;
    } else {
        EXPECT_EQ(r.err, said + name + "\nvantel: a:" + name + " is " + (drive_a / name).string() +
                             ": No space left on device\n");
    }
    EXPECT_TRUE(same_files(files_under(drive_a), {})) << "the run undone";
    EXPECT_EQ(read_file(diary), bytes);
}

// The notice clears the terminal, where the terminal can clear: a run on a
// terminal (script(1)'s), its TERM as given.
TEST_F(CliTest, TheScreenIsClearedOnlyWhereTheTerminalCan) {
    if (testing_windows_build()) GTEST_SKIP() << "the POSIX build's terminal";
    if (!have_tool("script")) GTEST_SKIP() << "script(1) is not installed";
    const std::string clear = "\033[H\033[2J";
    const struct {
        const char* term;  // nullptr: unset
        bool cleared;
    } cases[] = {{"xterm", true}, {"dumb", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term == nullptr ? "TERM unset" : std::string("TERM=") + c.term);
        write_file(diary, crlf(jun92));
        std::vector<std::string> env = dated("1992-06-15");
        env.push_back(c.term == nullptr ? std::string("TERM") : std::string("TERM=") + c.term);
        // script passes its own environment on to the command it runs.
        const run_result r = run({"script", "-qec", vantel_binary(), "/dev/null"}, root, env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Updating DIARY.DRY"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(clear) != std::string::npos, c.cleared) << escaped(r.out);
    }
}

TEST_F(CliTest, PreviewSaysWhereARunWouldStop) {
    struct stop_case {
        const char* name;
        void (*arrange)(const fs::path& a, const fs::path& diary);
        int status;
        std::string out_has;
    };
    const stop_case cases[] = {
        {"a journal that no run of this diary wrote",
         [](const fs::path& a, const fs::path&) { write_file(a / "VANTEL.JNL", "-1 a:X.DRY\r\n"); }, 1,
         "vantel:ERROR - a:VANTEL.JNL is not from a run of this diary: the floppy holds a stopped run of another "
         "diary, to be finished where it was started; nothing was changed\n"},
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
        EXPECT_EQ(r.err, "") << "the preview's stop is part of what it shows";
        EXPECT_TRUE(same_files(both_drives(), before));
        fs::permissions(diary, fs::perms::owner_all);
    }
}

// With standard input, output and error closed, no file that the run opens
// takes one of their numbers: no console text lands in an archive or the
// diary, and the files are what a run with a console leaves. The preview
// changes nothing either. Under wine, standard input stays open: wine
// started with neither input nor output ends the program it runs through
// its console, at a moment of its own, with status 0 (the program's output
// and error are still closed).
TEST_F(CliTest, ClosedStandardDescriptorsPutNoConsoleTextInTheFiles) {
    const std::string bytes = crlf(nov91 + may92 + jun92);
    const run_model model = model_run(bytes, 6, 92);
    const std::string closed = testing_windows_build() ? "exec \"$@\" >&- 2>&-" : "exec \"$@\" <&- >&- 2>&-";
    auto run_closed = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"sh", "-c", closed, "sh", vantel_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, root, dated("1992-06-15"));
    };
    auto console_text = [&] {
        std::string found;
        for (const auto& [name, held] : both_drives())
            for (const char* text : {"Creating", "Updating", "Vantelsweep", "vantel", "ERROR", "would"})
                if (held.find(text) != std::string::npos) found += name + " holds " + text + "\n";
        return found;
    };
    for (const char* preview : {"-n", "--dry-run"}) {
        SCOPED_TRACE(preview);
        write_file(diary, bytes);
        const file_map before = both_drives();
        const run_result r = run_closed({preview});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "") << "nothing reaches the descriptors the test gave";
        EXPECT_EQ(both_drives(), before) << "the preview changes nothing";
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-q"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "with the pause and the notice" : "quiet");
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(diary, bytes);
        const run_result r = run_closed(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(console_text(), "");
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
        EXPECT_EQ(escaped(read_file(diary)), escaped(model.kept));
    }
}

}  // namespace
