// Files beside the diary count only when the diary's owner made them: a
// diary's folder that other accounts can write is refused before anything
// there is looked at, files that another account made there are refused
// and left alone, and a run as root makes its record the diary's owner's.
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

std::string folder_open(const fs::path& folder) {
    return "vantel:ERROR - other accounts can write the diary's folder, and a run obeys the files it finds there; "
           "as the folder's owner, run\n  chmod go-w " +
           folder.string() + "\nand run again; nothing was changed\n";
}

// A group, other than root's, that an account other than root has as its
// own: its members may write a folder of that group with group write.
gid_t group_of_another_account() {
    ::setpwent();
    gid_t found = 0;
    while (const struct ::passwd* pw = ::getpwent()) {
        if (pw->pw_uid != 0 && pw->pw_gid != 0) {
            found = pw->pw_gid;
            break;
        }
    }
    ::endpwent();
    return found;
}

class OwnersTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (testing_windows_build()) GTEST_SKIP() << "owners and permission bits are a POSIX host's";
        text = crlf(date_line(3, months_back(2)) + "archived\n" + date_line(4, months_back(0)) + "kept\n");
        write_file(diary, text);
    }

    run_result vantel(const std::vector<std::string>& args = {"-q"}, const std::vector<std::string>& wrap = {}) {
        std::vector<std::string> argv = wrap;
        argv.push_back(vantel_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, root, {"ASAN_OPTIONS=verify_asan_link_order=0"});
    }

    // The run ends with status 1 and `message` on standard error (and
    // nothing on standard output), the preview stops on it on standard
    // output, and nothing on either drive changed.
    void expect_refused(const std::string& message) {
        const file_map before = both_drives();
        const run_result r = vantel();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(escaped(r.out), "");
        EXPECT_EQ(escaped(r.err), escaped(message));
        const run_result preview = vantel({"-n"});
        EXPECT_EQ(preview.status, 1);
        EXPECT_NE(preview.out.find(message), std::string::npos) << preview.out;
        EXPECT_EQ(preview.err, "");
        EXPECT_TRUE(same_files(both_drives(), before));
    }

    // The run archives the month before last and keeps this month.
    void expect_done() {
        const run_result r = vantel();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model_run_today(text).kept}}));
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model_run_today(text), {})));
    }

    // The diary as it was and A: empty, then a run: refused for the open
    // folder `open`, or done.
    void run_afresh(bool refused, const fs::path& open) {
        write_file(diary, text);
        for (const auto& e : fs::directory_iterator(drive_a)) fs::remove(e.path());
        if (refused) {
            expect_refused(folder_open(open));
        } else {
            expect_done();
        }
    }

    std::string text;
};

TEST_F(OwnersTest, AFolderThatOtherAccountsCanWriteIsRefused) {
    const fs::path system = drive_c / "SYSTEM";
    const gid_t others = group_of_another_account();
    const bool as_root = ::geteuid() == 0;
    // The group rows are root's: only root gives a folder any group, and
    // root's own group has no member but root.
    enum class group_is { as_made, another_accounts, roots };
    struct row {
        const char* name;
        mode_t mode;
        group_is group;
        bool refused;
    };
    const row rows[] = {
        {"writable by all", 0777, group_is::as_made, true},
        {"writable by all, sticky", 01777, group_is::as_made, true},
        {"writable by all, set-group", 02777, group_is::as_made, true},
        {"writable by others alone", 0757, group_is::as_made, true},
        {"group write, a group of another account", 0775, group_is::another_accounts, true},
        {"group write, root's group", 0775, group_is::roots, false},
        {"the owner's alone", 0755, group_is::as_made, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.group != group_is::as_made && (!as_root || others == 0)) continue;
        if (r.group != group_is::as_made) {
            ASSERT_EQ(::chown(system.c_str(), 0, r.group == group_is::roots ? 0 : others), 0);
        }
        ASSERT_EQ(::chmod(system.c_str(), r.mode), 0);
        run_afresh(r.refused, system);
    }
}

// A folder on the way to the diary's that others can write can put another
// folder in its place: refused, naming that folder; a sticky one, where the
// name on the way is the owner's, passes (as /tmp does).
TEST_F(OwnersTest, AFolderOnTheWayThatOthersCanWriteIsRefused) {
    const gid_t others = group_of_another_account();
    const bool as_root = ::geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
        bool another_group;
        bool refused;
    } rows[] = {
        {"writable by all", 0777, false, true},
        {"writable by all, sticky", 01777, false, false},
        {"group write, a group of another account", 0775, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.another_group && (!as_root || others == 0)) continue;
        ASSERT_EQ(::chown(drive_c.c_str(), ::geteuid(), r.another_group ? others : ::getegid()), 0);
        ASSERT_EQ(::chmod(drive_c.c_str(), r.mode), 0);
        run_afresh(r.refused, drive_c);
        ASSERT_EQ(::chmod(drive_c.c_str(), 0755), 0);
    }
}

TEST_F(OwnersTest, TheFolderOfALinkedDiarysFileIsCheckedToo) {
    const fs::path elsewhere = root / "my diary";  // a name that the shell needs quoted
    fs::create_directory(elsewhere);
    fs::rename(diary, elsewhere / "diary.dry");
    fs::create_symlink(elsewhere / "diary.dry", diary);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 01777), 0);
    std::string quoted = elsewhere.string();
    quoted.insert(quoted.begin(), '\'');
    quoted.push_back('\'');
    expect_refused(folder_open(quoted));
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    const run_result r = vantel();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(elsewhere / "diary.dry"), model_run_today(text).kept);
}

TEST_F(OwnersTest, AnAccessListThatLetsAnotherAccountWriteIsRefused) {
    if (!have_tool("setfacl")) GTEST_SKIP() << "setfacl is not installed";
    const fs::path system = drive_c / "SYSTEM";
    ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
    const run_result acl = run({"setfacl", "-m", "u:12345:rwx", system.string()}, root);
    if (acl.status != 0) GTEST_SKIP() << "the scratch folder's file system takes no access lists: " << acl.err;
    expect_refused(folder_open(system));
    ASSERT_EQ(run({"setfacl", "-b", system.string()}, root).status, 0);
    expect_done();
}

// Another account that could write the diary's folder made a committed
// record and an empty new diary there: obeyed, they would put an empty
// diary in the diary's place. Each step the messages ask for is safe, and
// every line stays.
TEST_F(OwnersTest, FilesPlantedByAnotherAccountAreNeverObeyed) {
    if (::geteuid() != 0 || !have_tool("setpriv")) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    const fs::path system = drive_c / "SYSTEM";
    for (const auto& dir : {root, drive_c}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(system.c_str(), 01777), 0);
    const std::vector<std::string> other = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"};
    const std::string record = "vantel run 2\nid 0123456789abcdef\nkey 0000000000000001 0000000000000002\na 1 2\n"
                               "old 3 4\ncommitted\ndiary c:\\system\\diary.dry\n"
                               "read 3 4 42 0 0 00000000000000000000000000000000\n"
                               "made 5 6 0 99aa06d3014798d86001c324468d497f\nend\n";
    write_file(root / "record", record);
    for (const auto& [from, to] : {std::pair{root / "record", system / "VANTEL.RUN"},
                                   std::pair{fs::path("/dev/null"), system / "VANTEL.NEW"}}) {
        std::vector<std::string> copy = other;
        copy.insert(copy.end(), {"cp", from.string(), to.string()});
        ASSERT_EQ(run(copy, root).status, 0);
        ASSERT_EQ(::chmod(to.c_str(), 0600), 0);
    }
    fs::remove(root / "record");

    expect_refused(folder_open(system));
    ASSERT_EQ(run({"chmod", "go-w", system.string()}, root).status, 0);
    expect_refused(
        "vantel:ERROR - c:\\system\\VANTEL.RUN was not made by the diary's owner, or others can read it; vantel "
        "leaves it alone: look at it, move it away and run again; nothing was changed\n");
    fs::remove(system / "VANTEL.RUN");
    fs::remove(system / "VANTEL.NEW");
    expect_done();
}

// A run as root over another account's diary: the record it leaves when
// stopped is the diary's owner's, nobody else's to read, and that owner's
// next run finishes it.
TEST_F(OwnersTest, ARunAsRootLeavesItsRecordToTheDiarysOwner) {
    if (::geteuid() != 0 || !have_tool("setpriv")) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    const fs::path system = drive_c / "SYSTEM";
    for (const auto& dir : {root, drive_c}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // The diary's folder is root's, and the owner's group's to write (that
    // group has no other member): a file root makes there is root's, unless
    // it is given the diary's owner.
    ASSERT_EQ(::chown(drive_a.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chown(system.c_str(), 0, 1000), 0);
    ASSERT_EQ(::chmod(system.c_str(), 0775), 0);
    ASSERT_EQ(::chown(diary.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(diary.c_str(), 0600), 0);
    const run_result killed = vantel({"-q"}, killed_at_path(system / "VANTEL.NEW", "rename,renameat,renameat2"));
    ASSERT_NE(killed.status, 0);
    struct ::stat st {};
    for (const char* name : {"VANTEL.RUN", "VANTEL.NEW"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::stat((system / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1000u);
        EXPECT_EQ(st.st_gid, 1000u);
    }
    ASSERT_EQ(::stat((system / "VANTEL.RUN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const run_result own = vantel({"-q"}, {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    EXPECT_EQ(own.out.substr(0, own.out.find('\n')), "vantel: finished the run that was stopped");
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model_run_today(text).kept}}));
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model_run_today(text), {})));
}

std::string archive_not_ours(const std::string& name) {
    return "vantel:ERROR - a:" + name +
           " belongs to another account; vantel appends only to archives of its own account: move it away, or run "
           "vantel as its owner; nothing was archived\n";
}

// Run as root, a name on A: that another account's file stands at (a hard
// link to it, say) is never written: A: is put back, and that file keeps
// its bytes.
TEST_F(OwnersTest, ARunAsRootWritesNoArchiveOfAnotherAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    const std::string archive = archive_back(2);
    const fs::path theirs = root / "theirs";
    write_file(theirs, "their own file\r\n");
    ASSERT_EQ(::chown(theirs.c_str(), 1000, 1000), 0);
    fs::create_hard_link(theirs, drive_a / archive);
    const file_map before = both_drives();
    const run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(escaped(r.out), escaped("Creating a:" + archive + "\n"));
    EXPECT_EQ(escaped(r.err), escaped(archive_not_ours(archive)));
    EXPECT_TRUE(same_files(both_drives(), before));
    EXPECT_EQ(read_file(theirs), "their own file\r\n");
    const run_result preview = vantel({"-n"});
    EXPECT_NE(preview.out.find(archive_not_ours(archive)), std::string::npos) << preview.out;
}

// A stopped run's journal names an archive that became another account's
// (a shared floppy): the undo leaves it alone, as it is at its recorded
// length, and the run that follows refuses to write it, with A: put back.
// Moved away, it is no longer in the way. Every run is the owner's, not
// root's, which may cut any file.
TEST_F(OwnersTest, AnArchiveOfAnotherAccountNeitherStopsTheUndoNorIsWritten) {
    if (::geteuid() != 0 || !have_tool("setpriv")) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    text = crlf(date_line(3, months_back(2)) + "two back\n" + date_line(5, months_back(1)) + "last month\n" +
                date_line(4, months_back(0)) + "kept\n");
    write_file(diary, text);
    const std::string theirs = archive_back(1);
    const std::string old_text = crlf(date_line(1, months_back(1)) + "written before\n");
    write_file(drive_a / theirs, old_text);
    for (const auto& dir : {root, drive_c}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    for (const auto& f : {drive_a, drive_c / "SYSTEM", diary, drive_a / theirs})
        ASSERT_EQ(::chown(f.c_str(), 1000, 1000), 0);
    const file_map before = files_on_both_drives();
    const std::vector<std::string> owner = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"};

    std::vector<std::string> killed = owner;
    for (const std::string& word : killed_at_path(drive_a / theirs, "write")) killed.push_back(word);
    ASSERT_NE(vantel({"-q"}, killed).status, 0);
    ASSERT_TRUE(fs::exists(drive_a / "VANTEL.JNL"));
    ASSERT_EQ(read_file(drive_a / theirs), old_text);
    ASSERT_EQ(::chown((drive_a / theirs).c_str(), 1001, 1001), 0);

    const run_result r = vantel({"-q"}, owner);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("Creating a:" + theirs + "\n")) << r.out;
    EXPECT_EQ(escaped(r.err), escaped(archive_not_ours(theirs)));
    EXPECT_TRUE(same_files(files_on_both_drives(), before)) << "the stopped run undone, nothing written";

    fs::rename(drive_a / theirs, root / theirs);
    const run_result again = vantel({"-q"}, owner);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model_run_today(text).kept}}));
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model_run_today(text), {})));
    EXPECT_EQ(read_file(root / theirs), old_text);
}

}  // namespace
