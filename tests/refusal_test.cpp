// Every state in which a run ends on an error, arranged on scratch drives,
// one row each: exactly what it shows on standard output and on standard
// error (the message, and for a file or a drive the host path it stands
// for), the exit status, and both drives afterwards (as the run found them,
// for each of these), and nothing outside the drives changed either.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

// The scratch drives of one row, and the command that runs vantel there.
struct scene {
    fs::path root;
    fs::path drive_a;
    fs::path drive_c;
    fs::path diary;  // C:\SYSTEM\DIARY.DRY
    std::vector<std::string> wrap;
};

file_map unchanged(const file_map& before) { return before; }

// What a row needs of the machine; without it, the row is skipped.
enum requirement : unsigned { nothing = 0, strace = 1, tmpfs = 2, root_and_setpriv = 4 };

struct refusal {
    const char* name;
    unsigned needs = nothing;
    const char* not_on_windows = nullptr;  // why the Windows build cannot be put in this state
    void (*arrange)(scene&);
    std::vector<std::string> args = {};  // vantel's command line
    std::string out = {};                // all of standard output
    std::string err = {};                // all of standard error, "{A}" and "{C}" for the drives' folders
    int status = 1;
    file_map (*after)(const file_map& before) = unchanged;  // both drives, from both_drives()
    const char* date = "1992-06-15";  // the run's date; nullptr for today's
    double within_seconds = 0;        // when set, the run ends sooner: it waits on nothing
};

void PrintTo(const refusal& row, std::ostream* os) { *os << row.name; }

const std::string nov91 = "Fr 01/11/91\nbonfire night plans\nMo 18/11/91\ncold\n";
const std::string jan92 = "We 01/01/92\nnew year\n";
const std::string may92 = "Tu 05/05/92\nspring\n";
const std::string jun92 = "Mo 01/06/92\njune\n";

// The line after an error about a file or a drive: the host path that its
// DOS name stands for, written with "{A}" and "{C}" for the folders of the
// drives, and the system's reason where it gave one.
std::string host_line(const char* dos_name, const char* host, const char* reason = nullptr) {
    std::string line = "vantel: ";
    line += dos_name;
    line += " is ";
    line += host;
    if (reason != nullptr) {
        line += ": ";
        line += reason;
    }
    line += '\n';
    return line;
}

// `text` with "{A}" and "{C}" replaced by the folders of the drives.
std::string on_the_drives(std::string text, const fs::path& drive_a, const fs::path& drive_c) {
    const std::pair<std::string, std::string> folders[] = {{"{A}", drive_a.string()}, {"{C}", drive_c.string()}};
    for (const auto& [token, folder] : folders) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + folder.size()))
            text.replace(at, token.size(), folder);
    }
    return text;
}

// `err` with each line that names a host path under a drive's folder cut
// after that folder. The Windows build spells the rest as the DOS name does
// (its drives ignore case), and gives no reason of the system's: there a
// host line is checked for its DOS name and its drive's folder.
std::string up_to_the_drives(const std::string& err, const fs::path& drive_a, const fs::path& drive_c) {
    std::string cut;
    for (std::size_t from = 0; from < err.size();) {
        std::size_t end = err.find('\n', from);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(from, end - from);
        for (const fs::path& folder : {drive_a, drive_c}) {
            const std::string named = " is " + folder.string();
            const std::size_t at = line.find(named);
            if (line.starts_with("vantel: ") && at != std::string::npos) {
                line.resize(at + named.size());
                line += " ...\n";
                break;
            }
        }
        cut += line;
        from = end;
    }
    return cut;
}

const std::string the_diary_is = host_line("c:\\system\\diary.dry", "{C}/SYSTEM/DIARY.DRY");

const std::string cannot_replace = "vantel:ERROR - can't replace c:\\system\\diary.dry\n";

const std::string old_not_ours =
    "vantel:ERROR - c:\\system\\VANTEL.OLD is not the old diary that vantel kept there; it was left as it is: move "
    "it away and run again\n";

// The refusal of a file beside the diary that its owner did not make.
std::string not_the_owners(const char* name) {
    return std::string("vantel:ERROR - c:\\system\\") + name +
           " was not made by the diary's owner, or others can read it; vantel leaves it alone: look at it, move it "
           "away and run again; nothing was changed\n";
}

// A run of may92 + jun92 killed at the rename of its new diary into the
// diary's place, after its commit: its record, its new diary and the old
// diary's second name stand.
void stopped_after_commit(scene& s) {
    write_file(s.diary, crlf(may92 + jun92));
    const run_result killed = run_vantel_on(
        "1992-06-15", s.root, {}, killed_at_path(s.drive_c / "SYSTEM" / "VANTEL.NEW", "rename,renameat,renameat2"));
    EXPECT_NE(killed.status, 0);
}

// A run of may92 + jun92 killed at the rename of its new diary over the
// diary, after its commit: the old diary stands as VANTEL.OLD, the run's
// own; then `replace` puts something else at that name.
void stopped_with_old_diary(scene& s, void (*replace)(const fs::path& old, const fs::path& diary)) {
    write_file(s.diary, crlf(may92 + jun92));
    const run_result killed = run_vantel_on(
        "1992-06-15", s.root, {}, killed_at_path(s.drive_c / "SYSTEM" / "VANTEL.NEW", "rename,renameat,renameat2"));
    EXPECT_NE(killed.status, 0);
    const fs::path old = s.drive_c / "SYSTEM" / "VANTEL.OLD";
    ASSERT_TRUE(fs::exists(old));
    fs::remove(old);
    replace(old, s.diary);
}

const refusal rows[] = {
    {.name = "MissingDiary",
     .arrange = [](scene& s) {
         fs::remove(s.diary);
         write_file(s.drive_a / "JAN92.DRY", "old");
     },
     .out = "",
     .err = "ERROR: c:\\system\\diary.dry is not accessible\n" + the_diary_is},
    {.name = "DiaryThatIsAPipe",  // refused at once, not waited on
     .not_on_windows = "a FIFO is a POSIX host's",
     .arrange = [](scene& s) {
         fs::remove(s.diary);
         ASSERT_EQ(::mkfifo(s.diary.c_str(), 0600), 0);
         s.wrap = {"timeout", "20"};
     },
     .args = {"-q"},
     .out = "",
     .err = "ERROR: c:\\system\\diary.dry is not accessible\n" + the_diary_is,
     .within_seconds = 10},
    {.name = "NoDriveA",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(jun92));
         fs::remove_all(s.drive_a);
     },
     .args = {"-q"},
     .out = "",
     .err = "diskfree:ERROR - in getdfree\n" + host_line("A:", "{A}", "No such file or directory")},
    {.name = "UnreadableSize",  // the size is found by seeking to the end
     .needs = strace,
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         s.wrap = strace_command().log_discarded().on_path(s.diary).inject("lseek", "error=EIO").argv();
     },
     .out = "",
     .err = "getfsize:ERROR - fstat error\n" +
            host_line("c:\\system\\diary.dry", "{C}/SYSTEM/DIARY.DRY", "Input/output error")},
    {.name = "DiaryAsLargeAsTheRoomOnA",  // one byte smaller is archived (RunTest)
     .needs = tmpfs,
     .arrange = [](scene& s) {
         mount_small(s.drive_a, "1m");  // exactly 1048576 bytes free
         const std::string blocks = crlf(may92 + jun92);
         write_file(s.diary, blocks + std::string(1048576 - blocks.size(), '\x1a'));
     },
     .out = "",
     .err = "ERROR: There is not enough room on\n       the A drive to perge diary.dry\n" + host_line("A:", "{A}")},
    {.name = "ReadOnlyDiary",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         fs::permissions(s.diary, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
     },
     .out = "",
     .err = cannot_replace + the_diary_is},
    {.name = "DiaryWithASecondName",  // the other name would keep every archived month
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         fs::create_hard_link(s.diary, s.root / "second-name.dry");
     },
     .args = {"-q"},
     .out = "",
     .err = cannot_replace + the_diary_is},
    {.name = "DiaryInAFolderThatTakesNoNewFile",
     .needs = tmpfs,
     .arrange = [](scene& s) {
         // A read-only file system refuses a new file even to root.
         mount_small(s.drive_c, "64k");
         write_file(s.diary, crlf(may92 + jun92));
         ASSERT_EQ(::mount("tmpfs", s.drive_c.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
     },
     .out = "",
     .err = cannot_replace +
            host_line("c:\\system\\diary.dry", "{C}/SYSTEM/DIARY.DRY", "Read-only file system")},
    {.name = "AnAccountThatCannotKeepTheOwner",
     // User 1000 may write the diary of user 1001, but could not give the
     // new diary its owner. Run at today's date: a preloaded clock made by
     // root is not the other account's to open.
     .needs = root_and_setpriv,
     .not_on_windows = "owners are a POSIX host's",
     .arrange = [](scene& s) {
         write_file(s.diary,
                    crlf(date_line(3, months_back(2)) + "archived\n" + date_line(4, months_back(0)) + "kept\n"));
         ASSERT_EQ(::chown(s.diary.c_str(), 1001, 1001), 0);
         ASSERT_EQ(::chmod(s.diary.c_str(), 0666), 0);
         // The diary's folder is user 1001's (one that others could
         // write is refused before this check).
         ASSERT_EQ(::chmod(s.drive_a.c_str(), 0777), 0);
         for (const auto& dir : {s.root, s.drive_c}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
         ASSERT_EQ(::chown((s.drive_c / "SYSTEM").c_str(), 1001, 1001), 0);
         s.wrap = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"};
     },
     .args = {"-q"},
     .out = "",
     .err = cannot_replace + the_diary_is,
     .date = nullptr},
    {.name = "CorruptDiary",
     .arrange = [](scene& s) { write_file(s.diary, "no date\n"); },
     .args = {"-q"},
     .out = "",
     .err = "vantel:ERROR - diary.dry is corrupt!\n"},
    {.name = "DataAfterTheDiarysEndMark",
     // DOS shows nothing after the first Ctrl-Z; the June lines there would
     // vanish from the rewritten diary.
     // Found at the end of the one read of the diary, after the walk has
     // named the archives: nothing was written yet, or it is undone.
     .arrange = [](scene& s) { write_file(s.diary, crlf(nov91) + "\x1a" + crlf(jun92)); },
     .out = "Creating a:NOV91.DRY\n",
     .err = "vantel:ERROR - diary.dry has data after its end mark\n"},
    {.name = "TemporaryDiaryLeftByAnEarlierRun",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92));
         write_file(s.drive_a / "NDIARY.TMP", crlf(jun92));
     },
     .out = "",
     .err = "vantel:ERROR - a:ndiary.tmp is left from an earlier run\n"},
    {.name = "JournalThatNoRunOfThisDiaryWrote",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(jun92));
         write_file(s.drive_a / "VANTEL.JNL", "5 /etc/passwd\r\n");
     },
     .args = {"-q"},
     .out = "",
     .err = "vantel:ERROR - a:VANTEL.JNL is not from a run of this diary: the floppy holds a stopped run of another "
            "diary, to be finished where it was started; nothing was changed\n"},
    {.name = "JournalThatNamesLinks",  // a created file to remove, a file to cut, a path out of A:
     .not_on_windows = "the links are a POSIX host's",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         write_file(s.root / "outside" / "precious", "precious bytes\n");
         write_file(s.root / "outside" / "other", "other bytes\n");
         fs::create_symlink(s.root / "outside" / "precious", s.drive_a / "EVIL.DRY");
         fs::create_symlink(s.root / "outside" / "other", s.drive_a / "CUT.DRY");
         write_file(s.drive_a / "VANTEL.JNL", "-1 a:EVIL.DRY\r\n0 a:CUT.DRY\r\n0 a:../outside/other\r\n");
     },
     .args = {"-q"},
     .out = "",
     .err = "vantel:ERROR - a:VANTEL.JNL is not from a run of this diary: the floppy holds a stopped run of another "
            "diary, to be finished where it was started; nothing was changed\n"},
    {.name = "ArchiveThatCannotBeOpened",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         fs::create_directories(s.drive_a / "MAY92.DRY");
     },
     .args = {"-q"},
     .out = "Creating a:MAY92.DRY\n",
     .err = "\nvantel:ERROR - can't open a:MAY92.DRY\n" + host_line("a:MAY92.DRY", "{A}/MAY92.DRY")},
    {.name = "LinkAtAnArchivesName",
     .not_on_windows = "the links are a POSIX host's",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         write_file(s.root / "outside" / "precious", "precious bytes\n");
         fs::create_symlink(s.root / "outside" / "precious", s.drive_a / "MAY92.DRY");
     },
     .args = {"-q"},
     .out = "Creating a:MAY92.DRY\n",
     .err = "\nvantel:ERROR - can't open a:MAY92.DRY\n" +
            host_line("a:MAY92.DRY", "{A}/MAY92.DRY", "Too many levels of symbolic links")},
    {.name = "ArchiveWithDataAfterItsEndMark",  // JAN92.DRY given back byte for byte, its end mark too
     .arrange = [](scene& s) {
         write_file(s.drive_a / "JAN92.DRY", crlf("We 01/01/92\nold\n") + "\x1a");
         write_file(s.drive_a / "MAY92.DRY", crlf("Fr 01/05/92\nearlier\n") + "\x1a" + "hidden\r\n");
         write_file(s.diary, crlf(jan92 + may92 + jun92));
     },
     .out = "Creating a:JAN92.DRY\nCreating a:MAY92.DRY\n",
     .err = "vantel:ERROR - can't append to a:MAY92.DRY: it has data after its end mark\n"},
    {.name = "FullFloppy",
     .needs = tmpfs,
     .arrange = [](scene& s) {
         mount_small(s.drive_a, "64k");
         write_file(s.drive_a / "APR92.DRY", crlf("Fr 03/04/92\nearlier\n"));
         // Fits the room check, but not once its LF-only lines are written
         // as CR LF.
         std::string big = "Mo 06/04/92\n";
         while (big.size() < 60000) big += "e\n";
         write_file(s.diary, big + jun92);
     },
     .out = "Creating a:APR92.DRY\nUpdating DIARY.DRY\n",
     .err = "vantel:ERROR - can't write a:APR92.DRY\n" +
            host_line("a:APR92.DRY", "{A}/APR92.DRY", "No space left on device")},
    {.name = "NoRoomOnCForTheNewDiary",
     .needs = tmpfs,
     .arrange = [](scene& s) {
         // C: is too small for the rewritten diary beside the old one:
         // LF-only lines grow by half once they are written with CR LF.
         mount_small(s.drive_c, "64k");
         write_file(s.drive_a / "MAY92.DRY", crlf(may92));
         std::string kept = "Mo 01/06/92\n";
         while (kept.size() < 30000) kept += "x\n";
         write_file(s.diary, "Tu 12/05/92\nmore may\n" + kept);
     },
     .out = "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
     .err = "vantel:ERROR - can't write c:\\system\\VANTEL.NEW\n" +
            host_line("c:\\system\\VANTEL.NEW", "{C}/SYSTEM/VANTEL.NEW", "No space left on device")},
    {.name = "OldDiaryWithoutARecord",  // the old text kept after a change, or someone's file
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         write_file(s.drive_c / "SYSTEM" / "VANTEL.OLD", crlf(may92 + "Fr 29/05/92\nchanged in place\n" + jun92));
     },
     .out = "",
     .err = "vantel:ERROR - c:\\system\\VANTEL.OLD is left from an earlier run, or is not vantel's: compare it "
            "with c:\\system\\diary.dry, copy what is missing, then delete it; nothing was changed\n"},
    // Another text: the diary's bytes with one changed. (A copy of the very
    // bytes read is the run's old diary, whatever its inode: a restore
    // makes such copies.)
    {.name = "StoppedRunWhoseOldDiaryIsAnotherText",
     .needs = strace,
     .not_on_windows = skip_reason::wine_makes_the_renames,
     .arrange = [](scene& s) {
         stopped_with_old_diary(s, [](const fs::path& old, const fs::path& diary) {
             std::string text = read_file(diary);
             text[text.find("spring")] = 'S';
             write_file(old, text);
         });
     },
     .out = "",
     .err = old_not_ours},
    {.name = "StoppedRunWithALinkAtTheOldDiarysName",
     .needs = strace,
     .not_on_windows = skip_reason::wine_makes_the_renames,
     .arrange = [](scene& s) {
         stopped_with_old_diary(s, [](const fs::path& old, const fs::path& diary) { fs::create_symlink(diary, old); });
     },
     .out = "",
     .err = old_not_ours},
    {.name = "StoppedRunWithAFolderAtTheOldDiarysName",
     .needs = strace,
     .not_on_windows = skip_reason::wine_makes_the_renames,
     .arrange = [](scene& s) {
         stopped_with_old_diary(s, [](const fs::path& old, const fs::path&) { fs::create_directory(old); });
     },
     .out = "",
     .err = old_not_ours},
    // Files beside the diary that another account made (or could read),
    // from a stopped run or planted: each refused before any is obeyed,
    // and left as it is. (A folder that others can write is refused before
    // these are looked at: OwnersTest.)
    {.name = "StoppedRunWhoseRecordIsAnotherAccounts",
     .needs = strace | root_and_setpriv,
     .not_on_windows = "owners are a POSIX host's",
     .arrange = [](scene& s) {
         stopped_after_commit(s);
         ASSERT_EQ(::chown((s.drive_c / "SYSTEM" / "VANTEL.RUN").c_str(), 1000, 1000), 0);
     },
     .out = "",
     .err = not_the_owners("VANTEL.RUN")},
    {.name = "StoppedRunWhoseRecordOthersMayRead",  // more open than the diary
     .needs = strace,
     .not_on_windows = "owners are a POSIX host's",
     .arrange = [](scene& s) {
         write_file(s.diary, "");
         ASSERT_EQ(::chmod(s.diary.c_str(), 0600), 0);
         stopped_after_commit(s);
         ASSERT_EQ(::chmod((s.drive_c / "SYSTEM" / "VANTEL.RUN").c_str(), 0640), 0);
     },
     .out = "",
     .err = not_the_owners("VANTEL.RUN")},
    {.name = "StoppedRunWhoseNewDiaryIsAnotherAccounts",
     .needs = strace | root_and_setpriv,
     .not_on_windows = "owners are a POSIX host's",
     .arrange = [](scene& s) {
         stopped_after_commit(s);
         ASSERT_EQ(::chown((s.drive_c / "SYSTEM" / "VANTEL.NEW").c_str(), 1000, 1000), 0);
     },
     .out = "",
     .err = not_the_owners("VANTEL.NEW")},
    {.name = "DraftOfAnotherAccount",  // its own would be deleted
     .needs = root_and_setpriv,
     .not_on_windows = "owners are a POSIX host's",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         const fs::path draft = s.drive_c / "SYSTEM" / "VANTEL.RCD";
         write_file(draft, "vantel run 2\n");
         ASSERT_EQ(::chmod(draft.c_str(), 0600), 0);
         ASSERT_EQ(::chown(draft.c_str(), 1000, 1000), 0);
     },
     .out = "",
     .err = not_the_owners("VANTEL.RCD")},
    {.name = "OldDiaryOfAnotherAccount",
     .needs = root_and_setpriv,
     .not_on_windows = "owners are a POSIX host's",
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         const fs::path old = s.drive_c / "SYSTEM" / "VANTEL.OLD";
         write_file(old, crlf(may92));
         ASSERT_EQ(::chown(old.c_str(), 1000, 1000), 0);
     },
     .out = "",
     .err = not_the_owners("VANTEL.OLD")},
    {.name = "StoppedRunWhoseDiaryWasEdited",
     .needs = strace,
     .not_on_windows = skip_reason::wine_makes_the_renames,
     .arrange = [](scene& s) {
         write_file(s.diary, crlf(may92 + jun92));
         // Killed at the rename of the new diary into its place, after the
         // commit; then the diary is edited in the middle.
         const run_result killed = run_vantel_on(
             "1992-06-15", s.root, {}, killed_at_path(s.drive_c / "SYSTEM" / "VANTEL.NEW", "rename,renameat,renameat2"));
         EXPECT_NE(killed.status, 0);
         write_file(s.diary, crlf("Tu 05/05/92\nspring, edited\n" + jun92));
     },
     .out = "",
     .err = "vantel:ERROR - can't finish the run that was stopped: c:\\system\\diary.dry was changed since\n"
            "vantel: its archives on A: are complete; c:\\system\\VANTEL.NEW holds the lines that were to stay\n"},
};

class RefusalTest : public ScratchTest, public ::testing::WithParamInterface<refusal> {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        const refusal& row = GetParam();
        if (row.date != nullptr && libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
        if ((row.needs & strace) && !have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
        if ((row.needs & tmpfs) && !can_mount_tmpfs()) GTEST_SKIP() << skip_reason::no_tmpfs;
        if ((row.needs & root_and_setpriv) && (::geteuid() != 0 || !have_tool("setpriv")))
            GTEST_SKIP() << skip_reason::no_root_and_setpriv;
        if (row.not_on_windows != nullptr && testing_windows_build()) GTEST_SKIP() << row.not_on_windows;
    }

    // The entries of the scratch folder that are not on either drive.
    file_map outside_the_drives() const {
        file_map outside;
        for (const auto& [name, bytes] : entries_under(root)) {
            const std::string top = name.substr(0, name.find('/'));
            if (top != drive_a.filename().string() && top != drive_c.filename().string()) outside[name] = bytes;
        }
        return outside;
    }
};

TEST_P(RefusalTest, EndsWithItsMessageAndChangesNothing) {
    const refusal& row = GetParam();
    scene s{root, drive_a, drive_c, diary, {}};
    row.arrange(s);
    if (HasFatalFailure()) return;
    const file_map drives = both_drives();
    const file_map outside = outside_the_drives();

    run_result r;
    if (row.date != nullptr) {
        r = run_vantel_on(row.date, root, row.args, s.wrap);
    } else {
        std::vector<std::string> argv = s.wrap;
        argv.push_back(vantel_binary());
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        r = run(argv, root, {"ASAN_OPTIONS=verify_asan_link_order=0"});
    }
    EXPECT_EQ(escaped(r.out), escaped(row.out));
    const std::string err = on_the_drives(row.err, drive_a, drive_c);
    if (testing_windows_build()) {
        EXPECT_EQ(escaped(up_to_the_drives(r.err, drive_a, drive_c)), escaped(up_to_the_drives(err, drive_a, drive_c)))
            << "standard error:\n" << escaped(r.err);
    } else {
        EXPECT_EQ(escaped(r.err), escaped(err));
    }
    EXPECT_EQ(r.status, row.status);
    EXPECT_TRUE(same_files(both_drives(), row.after(drives))) << "the drives";
    EXPECT_TRUE(same_files(outside_the_drives(), outside)) << "outside the drives";
    if (row.within_seconds > 0) {
        EXPECT_LT(r.seconds, row.within_seconds) << "the run waited";
    }
}

std::string row_name(const ::testing::TestParamInfo<refusal>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, ::testing::ValuesIn(rows), row_name);

}  // namespace
