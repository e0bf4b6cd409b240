// Drives A: and C: from a DOSBox configuration file (--dosbox[=FILE]): a
// table of files, each with the folders that --help then names (and the
// line each comes from) or the exact message it ends with; DOSBox's own
// default file, found through HOME; the variables that still come first;
// and runs on such drives, a drive that the file does not mount among them.
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Sample diary days, each a date line in day/month/year order followed by one line of text. With
// the clock set to 15 June 1992, the May day is old enough to move to a:MAY92.DRY, while the June
// day stays in the diary. They hold bare LF, so tests pass them through crlf() before writing or
// comparing files.
const std::string may92 = "Tu 05/05/92\nspring\n";
const std::string jun92 = "Mo 01/06/92\njune\n";

// Each test writes configuration files into a scratch folder, runs the built program there through
// vantel(), and compares its exit status, standard output and standard error with exact text. Most
// tests need only --help, which reads the configuration and names the drives without doing a run.
class DosboxConfigTest : public ScratchTest {
protected:
    // The base SetUp must come first, because the paths below are built on root. A skip returns
    // from here with the paths still empty, which is harmless since GoogleTest does not run the
    // body of a test skipped in SetUp.
    void SetUp() override {
        ScratchTest::SetUp();
        if (testing_windows_build()) GTEST_SKIP() << "the folders are POSIX paths, and \"~\" is HOME's";
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
        conf = root / "dosbox.conf";
        dos = root / "dos";
        floppy = root / "floppy";  // the fixture's drive A:, which the file names
        // C: needs a real folder: --help adds "(missing)" after a folder that does not exist, and
        // the expected drive lines have no such word. SYSTEM is where the program looks for
        // DIARY.DRY.
        fs::create_directories(dos / "SYSTEM");
    }

    // vantel with `args`, HOME at the scratch folder and no drive variables
    // but those in `env`.
    run_result vantel(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        // The order of the entries matters, because a later one overrides an earlier one. The
        // defaults set HOME and take out both drive variables (a name without "=" removes it);
        // `env` comes last, so a test can put VANTEL_DRIVE_C back, or pass a bare "HOME" to remove
        // the home folder again.
        std::vector<std::string> all = dated("1992-06-15");
        all.insert(all.end(), {"HOME=" + root.string(), "VANTEL_DRIVE_A", "VANTEL_DRIVE_C"});
        all.insert(all.end(), env.begin(), env.end());
        std::vector<std::string> argv = {vantel_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The current directory is the scratch folder as well, so that a folder taken from there
        // by mistake would be one that the test controls.
        return run(argv, root, all);
    }

    // The lines of --help that name a drive's folder and where it comes from.
    std::string drive_lines(const std::string& help) {
        // The drive lines lie between "Now:\n" and whichever comes next: the line naming the
        // configuration file, if the help has one, or else the "Options:" heading. Both searches
        // must keep the spelling of the help text.
        const std::size_t from = help.find("Now:\n");
        const std::size_t file = help.find("  DOSBox's configuration: ");
        const std::size_t options = help.find("\nOptions:");
        // The search for the heading starts at the newline before it, so one is added to keep that
        // newline as the end of the last drive line. The configuration line is matched from its
        // own indent, so the newline before it is already included.
        const std::size_t to = file != std::string::npos ? file : options == std::string::npos ? options : options + 1;
        // Returning the whole help behind a marker makes the caller's comparison fail with the
        // real output in the message, instead of letting substr throw on a position that was not
        // found.
        if (from == std::string::npos || to == std::string::npos) return "(no drives in the help)\n" + help;
        // Five is the length of "Now:\n", which is skipped at the front and therefore also taken
        // off the length.
        return help.substr(from + 5, to - from - 5);
    }

    // SetUp only names this file; it does not exist until a test writes it, and the missing-file
    // test depends on that. As it lies in the home folder, it is also the first file that a plain
    // --dosbox tries when VANTEL_DOSBOX_DIR is not set, so tests of the user's own file must leave
    // it unwritten.
    fs::path conf;
    fs::path dos;
    fs::path floppy;
};

// Each file, and the folders of A: and C: that --help names from it, or the
// one message (status 1) that the file gives; "ROOT" stands for the scratch
// folder, "FILE" for the configuration file.
TEST_F(DosboxConfigTest, EachFormOfConfigurationGivesItsDrivesOrItsMessage) {
    struct config_case {
        const char* name;
        // A std::string rather than a C string, so that the case with a NUL byte, written with the
        // s suffix, keeps what follows that byte.
        std::string text;
        std::string drives;  // the lines of --help under "Now:"; empty when `error` is given
        std::string error;   // the message after "vantel:ERROR - FILE, "
    };
    auto shown = [](const std::string& a, int a_line, const std::string& a_cmd, const std::string& c, int c_line,
                    const std::string& c_cmd) {
        return "  A: is ROOT/" + a + "\n     from FILE, line " + std::to_string(a_line) + ": " + a_cmd +
               "\n  C: is ROOT/" + c + "\n     from FILE, line " + std::to_string(c_line) + ": " + c_cmd + "\n";
    };
    const config_case cases[] = {
        // The forms DOSBox reads.
        {"home folder and a floppy", "[autoexec]\nmount c ~/dos\nmount a ~/floppy -t floppy\n",
         shown("floppy", 3, "mount a ~/floppy -t floppy", "dos", 2, "mount c ~/dos"), ""},
        {"whole paths, quoted, spaces and all",
         "[autoexec]\nmount c \"ROOT/my dos\"\nmount a \"~/my floppy\" -label DIARY\n",
         shown("my floppy", 3, "mount a \"~/my floppy\" -label DIARY", "my dos", 2, "mount c \"ROOT/my dos\""), ""},
        {"upper and lower case", "[AutoExec]\nMOUNT C ~/dos\nMount A ~/floppy -T floppy\n",
         shown("floppy", 3, "Mount A ~/floppy -T floppy", "dos", 2, "MOUNT C ~/dos"), ""},
        {"options before the drive, a colon after it",
         "[autoexec]\nmount -t floppy -label DIARY a: ~/floppy\nmount -freesize 100 c: ~/dos/\n",
         shown("floppy", 2, "mount -t floppy -label DIARY a: ~/floppy", "dos", 3, "mount -freesize 100 c: ~/dos/"),
         ""},
        {"DOSBox's own layout: other sections, comments, CR LF, @, redirection, blanks",
         "[sdl]\r\nfullscreen=false\r\n[dos]\r\nmount c /not/autoexec\r\n[autoexec]\r\n"
         "# Lines in this section will be run at startup.\r\n  @mount c ~/dos > nul  \r\n"
         "mount a ~/floppy>>k:\\log.txt\r\nc:\r\ncd \\system\r\n",
         shown("floppy", 8, "mount a ~/floppy>>k:\\log.txt", "dos", 7, "@mount c ~/dos > nul"), ""},
        {"unmounted, then mounted again",
         "[autoexec]\nmount a ~/dos\nmount -u a\nmount a ~/floppy\nmount c ~/dos\n",
         shown("floppy", 4, "mount a ~/floppy", "dos", 5, "mount c ~/dos"), ""},
        {"two [autoexec] sections", "[autoexec]\nmount c ~/dos\n[sdl]\nmount a ~/x\n[autoexec]\nmount a ~/floppy\n",
         shown("floppy", 6, "mount a ~/floppy", "dos", 2, "mount c ~/dos"), ""},
        {"other drives, images among them, are no concern",
         "[autoexec]\nimgmount d ~/cd.iso -t iso\nimgmount 2 ~/hd.img -fs none\nmount e ~/x -t cdrom -usecd 0\n"
         "z:\\mount.com c ~/dos\nmount a ~/floppy\nmount\nmount -cd\n",
         shown("floppy", 6, "mount a ~/floppy", "dos", 5, "z:\\mount.com c ~/dos"), ""},

        // Refused: the line that DOSBox would read otherwise, or not at all.
        {"a relative folder", "[autoexec]\nmount c ~/dos\nmount a floppy\n", "",
         "line 3: the folder 'floppy' is relative, so it depends on the folder DOSBox is started from: give the "
         "whole path"},
        {"a relative folder with ./", "[autoexec]\nmount c ./dos\n", "",
         "line 2: the folder './dos' is relative, so it depends on the folder DOSBox is started from: give the "
         "whole path"},
        {"a floppy image", "[autoexec]\nmount c ~/dos\nimgmount a ~/floppy.img -t floppy\n", "",
         "line 3: drive A: is a disk image (imgmount); images are not supported, only folders"},
        {"a hard disk image", "[autoexec]\nmount a ~/floppy\nIMGMOUNT C \"~/hd.img\" -size 512,63,16,142\n", "",
         "line 3: drive C: is a disk image (imgmount); images are not supported, only folders"},
        {"a quote left open", "[autoexec]\nmount c \"~/dos\nmount a ~/floppy\n", "", "line 2: a quote that is not closed"},
        {"a folder with spaces, unquoted", "[autoexec]\nmount c ~/my dos\n", "",
         "line 2: more than one folder for drive C: (a name with spaces needs quotes)"},
        {"an option DOSBox's mount does not have", "[autoexec]\nmount c ~/dos -readonly\n", "",
         "line 2: '-readonly' is not an option of mount"},
        {"an option without its value", "[autoexec]\nmount a ~/floppy -t\n", "", "line 2: '-t' takes a value"},
        {"an option twice", "[autoexec]\nmount a ~/floppy -t floppy -T dir\n", "", "line 2: '-t' given twice"},
        {"a type in upper case, which DOSBox refuses", "[autoexec]\nmount a ~/floppy -t FLOPPY\n", "",
         "line 2: 'FLOPPY' is not a type of mount (dir, floppy or cdrom)"},
        {"a drive without a folder", "[autoexec]\nmount c\n", "", "line 2: no folder for drive C:"},
        {"not a drive letter", "[autoexec]\nmount cd ~/dos\n", "", "line 2: 'cd' is not a drive letter"},
        {"a drive mounted twice", "[autoexec]\nmount c ~/dos\nmount a ~/floppy\nmount c ~/other\n", "",
         "line 4: drive C: is mounted again (first on line 2): unmount it first with mount -u"},
        {"a folder, then an image of the same drive", "[autoexec]\nmount a ~/floppy\nimgmount a ~/a.img\n", "",
         "line 3: drive A: is mounted again (first on line 2): unmount it first with mount -u"},
        {"a section name left open", "[sdl]\nfullscreen=false\n[autoexec\nmount c ~/dos\n", "",
         "line 3: a section name without its closing ']'"},
        {"a section DOSBox does not know, after [autoexec]", "[autoexec]\nmount c ~/dos\n[extras]\nmount a ~/floppy\n",
         "", "line 3: DOSBox knows no section [extras]"},
        {"tabs between the words", "[autoexec]\nmount\tc\t~/dos\n", "",
         "line 2: a tab between words: DOSBox separates them with spaces alone"},
        {"another user's home", "[autoexec]\nmount c ~dosuser/dos\n", "",
         "line 2: '~dosuser' is not read: give the whole path"},
        {"a batch variable", "[autoexec]\nmount c %HOME%/dos\n", "", "line 2: a batch variable (%) in a mount command"},
        {"a pipe", "[autoexec]\nmount c ~/dos | more\n", "", "line 2: a pipe (|) in a mount command"},
        {"a redirection without its file", "[autoexec]\nmount c ~/dos >\n", "", "line 2: a redirection without a file"},
        {"an unmount without its drive", "[autoexec]\nmount -u\n", "", "line 2: mount -u takes one drive letter"},
        {"a NUL byte", "[autoexec]\nmount c ~/dos\0\n"s, "",
         "line 2: a NUL byte: this is not a text file"},
    };
    // Puts the real paths in for the placeholders, in a copy of the text. Each search starts again
    // from the beginning, so the loops end only as long as the scratch path contains neither
    // "ROOT" nor "FILE". The `error` texts do not pass through here and must not use the
    // placeholders.
    auto spelled = [&](std::string text) {
        for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, root.string());
        for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) text.replace(at, 4, conf.string());
        return text;
    };
    // The quoted-path case names these two folders; they must exist, or the help would mark them
    // "(missing)" and the comparison would fail.
    fs::create_directories(root / "my dos");
    fs::create_directories(root / "my floppy");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each case, so no case sees the mounts of the one
        // before.
        write_file(conf, spelled(c.text));
        const run_result r = vantel({"--dosbox=" + conf.string(), "--help"});
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(drive_lines(r.out), spelled(c.drives));
            EXPECT_EQ(r.err, "");
        } else {
            // An error must stop the program before any help is printed: the message is on
            // standard error alone, and comparing the whole of it also rules out a second message
            // for the same file.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "") << "no help after the error";
            EXPECT_EQ(r.err, "vantel:ERROR - " + conf.string() + ", " + c.error + "\n");
        }
    }
}

TEST_F(DosboxConfigTest, FileThatCannotBeReadIsAnErrorNamingIt) {
    // Nothing has written conf yet. The two halves use -n and -q, so that both a preview and a
    // real run are seen to stop at the file.
    const run_result missing = vantel({"--dosbox=" + conf.string(), "-n"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "vantel:ERROR - there is no DOSBox configuration " + conf.string() + "\n");
    // A folder in the file's place exists but cannot be read as a file, which must give the "can't
    // read" message and not the "there is no" one.
    fs::create_directories(conf);
    const run_result folder = vantel({"--dosbox=" + conf.string(), "-q"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "vantel:ERROR - can't read the DOSBox configuration " + conf.string() + "\n");
}

// Without FILE, the file that Debian's DOSBox reads for this user:
// ~/.dosbox/dosbox-0.74-3.conf.
TEST_F(DosboxConfigTest, WithoutFileDosboxOwnConfigurationIsRead) {
    const fs::path own = root / ".dosbox" / "dosbox-0.74-3.conf";
    // Neither dosbox.conf in the home folder nor the user's file exists at this point. The message
    // names the user's file, the last place tried, and tells which start folder was looked in
    // before it.
    const run_result none = vantel({"--dosbox", "-h"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "vantel:ERROR - there is no DOSBox configuration " + own.string() +
                            " (the user's file, which DOSBox reads when no dosbox.conf is in the folder it starts in, " +
                            root.string() + " (the home folder)); give the one DOSBox reads as --dosbox=FILE\n");

    write_file(own, "[autoexec]\nmount c ~/dos\nmount a ~/floppy -t floppy\n");
    const run_result r = vantel({"--dosbox", "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(drive_lines(r.out), "  A: is " + floppy.string() + "\n     from " + own.string() +
                                      ", line 3: mount a ~/floppy -t floppy\n  C: is " + dos.string() +
                                      "\n     from " + own.string() + ", line 2: mount c ~/dos\n");

    // The user's file is still on the disk, but without HOME there is nothing to find it by, so
    // the message names no path and asks for one.
    const run_result no_home = vantel({"--dosbox", "-h"}, {"HOME"});
    EXPECT_EQ(no_home.status, 1);
    EXPECT_EQ(no_home.out, "");
    EXPECT_EQ(no_home.err,
              "vantel:ERROR - where DOSBox keeps its configuration is not known here: give it as --dosbox=FILE\n");
}

// Without FILE, the file that DOSBox started in its start folder reads: the
// dosbox.conf there before the user's file, the start folder being
// VANTEL_DOSBOX_DIR or else the home folder; --dosbox=FILE wins, a leading
// "~/" in it the home folder. --help and -n say which file, and why.
TEST_F(DosboxConfigTest, TheDefaultFileIsTheOneDosboxReads) {
    const fs::path own = root / ".dosbox" / "dosbox-0.74-3.conf";
    const fs::path start = root / "start";
    write_file(own, "[autoexec]\nmount c ~/dos\nmount a ~/floppy\n");
    write_file(root / "dosbox.conf", "[autoexec]\nmount c ~/dos\nmount a \"~/My Floppy\"\n");
    write_file(start / "dosbox.conf", "[autoexec]\nmount c ~/dos\nmount a ~/start-floppy\n");
    // `file` is the path that the help must name and `why` the reason printed under it. The third
    // case starts in the dos folder, which has no dosbox.conf: the user's file must follow, and
    // not the dosbox.conf of the home folder, although that one exists.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string file;
        std::string why;
    } cases[] = {
        {"dosbox.conf in the home folder", {"--dosbox", "-h"}, {}, (root / "dosbox.conf").string(),
         "the dosbox.conf of the folder DOSBox starts in, " + root.string() + " (the home folder), which DOSBox "
         "reads first"},
        {"dosbox.conf in VANTEL_DOSBOX_DIR", {"--dosbox", "-h"}, {"VANTEL_DOSBOX_DIR=" + start.string()},
         (start / "dosbox.conf").string(),
         "the dosbox.conf of the folder DOSBox starts in, " + start.string() + " (VANTEL_DOSBOX_DIR), which DOSBox "
         "reads first"},
        {"VANTEL_DOSBOX_DIR without one", {"--dosbox", "-h"}, {"VANTEL_DOSBOX_DIR=" + (root / "dos").string()},
         own.string(),
         "the user's file, which DOSBox reads when no dosbox.conf is in the folder it starts in, " +
             (root / "dos").string() + " (VANTEL_DOSBOX_DIR)"},
        {"--dosbox=~/FILE", {"--dosbox=~/.dosbox/dosbox-0.74-3.conf", "-h"}, {}, own.string(),
         "given as --dosbox=FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = vantel(c.args, c.env);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("  DOSBox's configuration: " + c.file + "\n     " + c.why + "\n"), std::string::npos)
            << r.out;
        // The check above covers only the file announced; this one shows that a drive was really
        // taken from that same file.
        EXPECT_NE(r.out.find("     from " + c.file + ", line 3: "), std::string::npos) << r.out;
    }
}

// Debian's DOSBox itself, started in a folder without -conf: it reads the
// dosbox.conf there, or else the user's file; --dosbox names the same file.
TEST_F(DosboxConfigTest, DosboxReadsTheFileThatVantelNames) {
    if (!have_tool("dosbox")) GTEST_SKIP() << "dosbox is not installed";
    const fs::path start = root / "start";
    const fs::path own = root / ".dosbox" / "dosbox-0.74-3.conf";
    const fs::path by_start = root / "by-start";
    const fs::path by_own = root / "by-own";
    // The folders must exist before DOSBox starts, since its mount command refuses a folder that
    // is not there, and then no mark could be written.
    fs::create_directories(by_start);
    fs::create_directories(by_own);
    // Each file mounts its own folder as K: and leaves a mark there.
    const auto config = [](const fs::path& mark_folder) {
        return "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\nmount c ~/dos\nmount a ~/floppy\nmount k \"" +
               mark_folder.string() + "\"\necho read> k:\\MARK.TXT\nexit\n";
    };
    write_file(start / "dosbox.conf", config(by_start));
    write_file(own, config(by_own));
    // The order is fixed: the second pass deletes the start folder's file, and nothing writes it
    // again.
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "a dosbox.conf in the start folder" : "none there");
        if (!local) fs::remove(start / "dosbox.conf");
        // A mark left by the first pass would otherwise count as one of the second. Removing a
        // file that does not exist is no error.
        fs::remove(by_start / "MARK.TXT");
        fs::remove(by_own / "MARK.TXT");
        // DOSBox gets `start` as its current directory, which decides where it looks first, and
        // HOME decides where the user's file is. The dummy SDL drivers let it run without a
        // display or sound device, and timeout turns a hang into a non-zero status.
        const run_result started = run({"timeout", "120", "dosbox", "-noconsole"}, start,
                                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + root.string()});
        // Fatal, because the marks say nothing about the choice of file if DOSBox did not run to
        // its end.
        ASSERT_EQ(started.status, 0) << started.out << started.err;
        EXPECT_EQ(fs::exists(by_start / "MARK.TXT"), local) << "DOSBox read the start folder's file";
        EXPECT_EQ(fs::exists(by_own / "MARK.TXT"), !local) << "DOSBox read the user's file";
        // The program itself runs in the scratch folder, not in `start`, so the variable has to
        // tell it where DOSBox was started.
        const run_result r = vantel({"--dosbox", "-h"}, {"VANTEL_DOSBOX_DIR=" + start.string()});
        EXPECT_NE(r.out.find("  DOSBox's configuration: " + (local ? (start / "dosbox.conf").string() : own.string())),
                  std::string::npos)
            << r.out;
    }
}

// VANTEL_DRIVE_X still comes first: its drive is not taken from the file,
// even when the file mounts an image there; the file is read all the same,
// and a malformed one is still an error.
TEST_F(DosboxConfigTest, DriveVariablesStillComeFirst) {
    write_file(conf, "[autoexec]\nimgmount c ~/hd.img\nmount a ~/floppy\n");
    const run_result image = vantel({"--dosbox=" + conf.string(), "-h"});
    EXPECT_EQ(image.status, 1);
    EXPECT_EQ(image.out, "");
    EXPECT_EQ(image.err, "vantel:ERROR - " + conf.string() +
                             ", line 2: drive C: is a disk image (imgmount); images are not supported, only folders\n");
    const run_result named = vantel({"--dosbox=" + conf.string(), "-h"}, {"VANTEL_DRIVE_C=" + drive_c.string()});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(drive_lines(named.out), "  A: is " + floppy.string() + "\n     from " + conf.string() +
                                          ", line 3: mount a ~/floppy\n  C: is " + drive_c.string() +
                                          "\n     from VANTEL_DRIVE_C\n");

    // Both drives are now named by variables, so nothing is needed from the file; its malformed
    // line must stop the run even so.
    write_file(conf, "[autoexec]\nmount c ~/my dos\n");
    const run_result malformed = vantel({"--dosbox=" + conf.string(), "-q"},
                                        {"VANTEL_DRIVE_A=" + floppy.string(), "VANTEL_DRIVE_C=" + drive_c.string()});
    EXPECT_EQ(malformed.status, 1);
    EXPECT_EQ(malformed.out, "");
    EXPECT_EQ(malformed.err, "vantel:ERROR - " + conf.string() +
                                 ", line 2: more than one folder for drive C: (a name with spaces needs quotes)\n");

    // Without --dosbox the malformed file, still in the home folder, is not read at all: the help
    // appears and A: falls back to the folder "A" in the current directory.
    const run_result without = vantel({"-h"});
    EXPECT_NE(without.out.find("  A: is " + (root / "A").string() + " (missing)\n     by default (VANTEL_DRIVE_A is "
                                                                    "not set)\n"),
              std::string::npos)
        << without.out;
}

// A run and its preview on the drives of the file; a drive that the file
// does not mount stands for no folder (never the current directory's): the
// run ends with the message of a missing drive, after a line that names the
// file, and changes nothing.
TEST_F(DosboxConfigTest, RunsOnTheDrivesOfTheFileAndStopsOnADriveNotMounted) {
    write_file(conf, "[autoexec]\nmount c \"~/dos\"\nmount a ~/floppy -t floppy\n");
    // The diary holds one day to archive and one to keep, so a right run must write to both
    // drives.
    write_file(dos / "SYSTEM" / "DIARY.DRY", crlf(may92 + jun92));
    // The two lines are the date line and "spring". The preview goes first, and the run after it
    // still reports "Creating", which it could not do if the preview had made the archive.
    const run_result preview = vantel({"--dosbox=" + conf.string(), "-n"});
    EXPECT_EQ(preview.status, 0);
    EXPECT_NE(preview.out.find("a:MAY92.DRY would get 2 lines"), std::string::npos) << preview.out;
    const run_result r = vantel({"-q", "--dosbox=" + conf.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(floppy / "MAY92.DRY"), crlf(may92));
    EXPECT_EQ(read_file(dos / "SYSTEM" / "DIARY.DRY"), crlf(jun92));

    // Folders "a" and "c" in the current directory, which no variable and no
    // file names, are never taken instead.
    fs::create_directories(root / "a");
    fs::create_directories(root / "c" / "SYSTEM");
    // The stray folder gets a full diary, so that a program that wrongly fell back to it would
    // find work to do and not stop with the expected error.
    write_file(root / "c" / "SYSTEM" / "DIARY.DRY", crlf(may92 + jun92));
    // The run above left only June in the real diary; this puts the May day back.
    write_file(dos / "SYSTEM" / "DIARY.DRY", crlf(may92 + jun92));
    struct unmounted_case {
        const char* text;
        char letter;
        std::string error;
    };
    // In the second case C: is mounted and then unmounted, which must count the same as a drive
    // that the file does not mention. The first stops for want of A:, the second for want of the
    // diary on C:.
    const unmounted_case cases[] = {
        {"[autoexec]\nmount c ~/dos\n", 'A', "diskfree:ERROR - in getdfree\n"},
        {"[autoexec]\nmount a ~/floppy\nmount c ~/dos\nmount -u c\n", 'C', "ERROR: c:\\system\\diary.dry is not accessible\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(conf, c.text);
        // Taken after the configuration is written, or that file would itself show as a change. It
        // covers the whole scratch folder, the stray "a" and "c" included.
        const file_map before = entries_under(root);
        const run_result stopped = vantel({"-q", "--dosbox=" + conf.string()});
        EXPECT_EQ(stopped.status, 1);
        EXPECT_EQ(stopped.out, "");
        // Two lines in this order: first the file and the drive it leaves out, then the message
        // that ends the run.
        EXPECT_EQ(stopped.err, "vantel: " + conf.string() + " does not mount drive " + c.letter + ":\n" + c.error);
        const run_result shown = vantel({"-n", "--dosbox=" + conf.string()});
        EXPECT_EQ(shown.status, 1);
        // The std::string around the blanks is needed: adding a char to a plain literal would move
        // the pointer instead of joining text.
        EXPECT_NE(shown.out.find(std::string("  ") + c.letter + ": is not mounted in " + conf.string() + "\n"),
                  std::string::npos)
            << shown.out;
        EXPECT_NE(shown.out.find(c.error), std::string::npos) << shown.out;
        EXPECT_EQ(shown.err, "") << "the preview's stop is part of what it shows";
        // One comparison after both commands covers the stopped run and the preview together.
        EXPECT_TRUE(same_files(entries_under(root), before));
    }
}

}  // namespace
