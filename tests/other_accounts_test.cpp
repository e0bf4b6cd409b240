// Another account (1000) trying to get a run of the diary's owner (root, or
// 1001) to obey its files or to write its file, each kept from it; and
// setups where nobody else can write, in which the run does its job.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

std::vector<std::string> as_account(unsigned uid) {
    const std::string id = std::to_string(uid);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// The other account.
const unsigned other = 1000;

void own(const fs::path& path, unsigned uid, gid_t gid) { ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path; }
void mode(const fs::path& path, mode_t m) { ASSERT_EQ(::chmod(path.c_str(), m), 0) << path; }

// `command` run as the other account, which must succeed.
void as_other(const std::vector<std::string>& command, const fs::path& cwd) {
    std::vector<std::string> argv = as_account(other);
    argv.insert(argv.end(), command.begin(), command.end());
    const run_result r = run(argv, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
}

class OtherAccountsTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (testing_windows_build()) GTEST_SKIP() << "owners and permission bits are a POSIX host's";
        // Other accounts may pass through the scratch folder.
        mode(root, 0755);
        mode(drive_c, 0755);
        text = crlf(date_line(3, months_back(2)) + "archived\n" + date_line(4, months_back(0)) + "kept\n");
        write_file(diary, text);
    }

    // vantel `args` under `wrap` on the drives `a` and `c`.
    run_result vantel_on(const fs::path& a, const fs::path& c, const std::vector<std::string>& wrap = {},
                         const std::vector<std::string>& args = {"-q"}) {
        std::vector<std::string> argv = wrap;
        argv.push_back(vantel_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, root,
                   {"VANTEL_DRIVE_A=" + a.string(), "VANTEL_DRIVE_C=" + c.string(),
                    "ASAN_OPTIONS=verify_asan_link_order=0"});
    }

    std::string text;
};

// What the other account's own run leaves when it is stopped at its first
// write to `archive`, on drives of its own under `dir`, where `archive`
// was empty: a record (with its key) and a journal signed with that key,
// whose undo cuts `archive` to nothing.
struct stopped_run {
    fs::path record;
    fs::path journal;
    fs::path diary;
};

stopped_run another_accounts_stopped_run(const fs::path& dir, const std::string& archive,
                                         const std::vector<std::string>& run_as) {
    const fs::path a = dir / "a";
    const fs::path c = dir / "c";
    fs::create_directories(a);
    fs::create_directories(c / "SYSTEM");
    write_file(a / archive, "");
    write_file(c / "SYSTEM" / "DIARY.DRY",
               crlf(date_line(3, months_back(2)) + "planted\n" + date_line(4, months_back(0)) + "theirs\n"));
    for (const fs::path& p : {dir, a, c, c / "SYSTEM", a / archive, c / "SYSTEM" / "DIARY.DRY"}) own(p, other, other);
    std::vector<std::string> argv = run_as;
    for (const std::string& w : killed_at_path(a / archive, "write")) argv.push_back(w);
    argv.push_back(vantel_binary());
    argv.push_back("-q");
    run(argv, dir, {"VANTEL_DRIVE_A=" + a.string(), "VANTEL_DRIVE_C=" + c.string()});
    return {c / "SYSTEM" / "VANTEL.RUN", a / "VANTEL.JNL", c / "SYSTEM" / "DIARY.DRY"};
}

// The other account lays a record and a journal of its own run (signed
// with its own key) beside the owner's diary and on a shared floppy, the
// diary's folder being open to all, and first moves the diary away: with
// no diary there, the folder's owner is the one whose files count, and the
// folder is refused all the same; the owner's archive keeps its bytes.
TEST_F(OtherAccountsTest, ASignedJournalPlantedByAnotherAccountCutsNoArchive) {
    if (::geteuid() != 0 || !have_tool("setpriv")) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    const std::string archive = archive_back(2);
    const std::string owners_lines = crlf(date_line(1, months_back(2)) + "the owner's archived line\n");
    struct row {
        const char* name;
        unsigned owner;                                      // the diary's, and the run's account
        std::function<void(const fs::path& c)> lay_out;      // the owner's drive C:, as the owner keeps it
        std::function<void(const fs::path& c, const stopped_run& theirs)> plant;  // the other account's steps
    };
    const row rows[] = {
        {"the diary moved out of a folder open to all", 1001,
         [&](const fs::path& c) {
             for (const fs::path& p : {c, c / "SYSTEM", c / "SYSTEM" / "DIARY.DRY"}) own(p, 1001, 1001);
             mode(c / "SYSTEM", 0777);
         },
         [&](const fs::path& c, const stopped_run& theirs) {
             const fs::path system = c / "SYSTEM";
             as_other({"mv", (system / "DIARY.DRY").string(), (system / "DIARY.BAK").string()}, root);
             as_other({"cp", theirs.record.string(), (system / "VANTEL.RUN").string()}, root);
             as_other({"chmod", "644", (system / "VANTEL.RUN").string()}, root);
         }},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path here = root / ("row" + std::to_string(n++));
        const fs::path a = here / "floppy";
        const fs::path c = here / "hd";
        fs::create_directories(a);
        fs::create_directories(c / "SYSTEM");
        mode(here, 0755);
        mode(a, 01777);  // a floppy folder that every account may add to
        write_file(c / "SYSTEM" / "DIARY.DRY", text);
        write_file(a / archive, owners_lines);
        own(a / archive, r.owner, r.owner);
        r.lay_out(c);
        const stopped_run theirs = another_accounts_stopped_run(here / "theirs", archive, as_account(other));
        ASSERT_TRUE(fs::exists(theirs.journal) && fs::exists(theirs.record));
        r.plant(c, theirs);
        as_other({"cp", theirs.journal.string(), (a / "VANTEL.JNL").string()}, root);

        const run_result got = vantel_on(a, c, r.owner == 0 ? std::vector<std::string>{} : as_account(r.owner));
        EXPECT_EQ(escaped(read_file(a / archive)), escaped(owners_lines)) << got.out << got.err;
    }
}

// Run as root, an archive that the run checked (the owner's) and that the
// other account then replaces, through A:'s group write, by a hard link to
// a file of its own: the file the run opens is not the one it checked, and
// it writes nothing to it. The run's open of the archive is held up a
// second by strace, as a slow disk would, once its journal is made.
TEST_F(OtherAccountsTest, ARunAsRootWritesNoArchiveSwappedInAfterItsCheck) {
    if (::geteuid() != 0) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    const std::string archive = archive_back(2);
    mode(diary, 0600);
    own(drive_a, 0, other);
    mode(drive_a, 0775);
    write_file(drive_a / archive, crlf(date_line(1, months_back(2)) + "root's own\n"));
    mode(drive_a / archive, 0600);
    const fs::path theirs = root / "theirs";
    const std::string their_text = "their own file\r\n";
    write_file(theirs, their_text);
    own(theirs, other, other);

    std::atomic<bool> done{false};
    std::atomic<bool> swapped{false};
    std::thread swapper([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < give_up) {
            if (fs::exists(drive_a / "VANTEL.JNL")) {
                std::error_code ec;
                fs::create_hard_link(theirs, drive_a / "SWAP", ec);
                fs::rename(drive_a / "SWAP", drive_a / archive, ec);
                swapped = !ec;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Its second open of the archive's name is the one it writes through.
    const std::vector<std::string> slow_open = strace_command()
                                                   .log_discarded()
                                                   .on_path(drive_a / archive)
                                                   .trace("openat")
                                                   .inject("openat", "delay_enter=1000000", 2)
                                                   .argv();
    const run_result r = vantel_on(drive_a, drive_c, slow_open);
    done = true;
    swapper.join();
    ASSERT_TRUE(swapped) << "the journal never appeared: " << r.out << r.err;
    EXPECT_EQ(escaped(read_file(theirs)), escaped(their_text)) << r.out;
}

// A folder whose access list lets another account read, and nobody but
// the owner (and the owner's own group, of no other member) write: nobody
// else can plant a file there, and the run does its job.
TEST_F(OtherAccountsTest, AnAccessListThatLetsOthersOnlyReadIsNoWriter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, whose own group has no other member";
    if (!have_tool("setfacl")) GTEST_SKIP() << "setfacl is not installed";
    const fs::path system = drive_c / "SYSTEM";
    for (const char* entry : {"u:12345:rx", "g:12345:rx"}) {
        SCOPED_TRACE(entry);
        ASSERT_EQ(::chown(system.c_str(), 0, 0), 0);
        mode(system, 0775);
        const run_result acl = run({"setfacl", "-m", entry, system.string()}, root);
        if (acl.status != 0) GTEST_SKIP() << "the scratch folder's file system takes no access lists: " << acl.err;
        write_file(diary, text);
        for (const auto& e : fs::directory_iterator(drive_a)) fs::remove(e.path());
        const run_result r = vantel_on(drive_a, drive_c);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model_run_today(text).kept}}));
        ASSERT_EQ(run({"setfacl", "-b", system.string()}, root).status, 0);
    }
}

// Drive C: on a file system that shows every file as readable by all (FAT
// mounted with umask=022, a CIFS share's file_mode=0644; here bindfs
// --perms=a+r, as FAT cannot be mounted in every test machine): the record
// is no more open than the diary, and a run stopped after its commit is
// finished by the next.
TEST_F(OtherAccountsTest, AStoppedRunOnADriveCThatShowsFilesReadableIsFinished) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a FUSE mount";
    if (!have_tool("bindfs") || !have_tool("strace")) GTEST_SKIP() << "needs bindfs and strace";
    const fs::path disk = root / "disk";
    fs::create_directories(disk);
    fs::rename(drive_c / "SYSTEM", disk / "SYSTEM");
    if (run({"bindfs", "--perms=a+r", disk.string(), drive_c.string()}, root).status != 0)
        GTEST_SKIP() << "bindfs cannot mount here";
    const fs::path system = drive_c / "SYSTEM";
    const run_result killed =
        vantel_on(drive_a, drive_c, killed_at_path(system / "VANTEL.NEW", "rename,renameat,renameat2"));
    ASSERT_NE(killed.status, 0);
    ASSERT_TRUE(fs::exists(system / "VANTEL.RUN"));
    const run_result next = vantel_on(drive_a, drive_c);
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.substr(0, next.out.find('\n')), "vantel: finished the run that was stopped");
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model_run_today(text).kept}}));
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model_run_today(text), {})));
}

// Drive A: named through a symbolic link to its folder (VANTEL_DRIVE_A=
// ~/floppy, ~/floppy -> /media/floppy): A:'s numbers and, for a run as
// root, A:'s owner are those of the folder the link leads to.
TEST_F(OtherAccountsTest, ADriveAThatIsASymbolicLinkTakesTheArchives) {
    const std::string archive = archive_back(2);
    const fs::path link = root / "a-link";
    fs::create_directory_symlink(drive_a, link);
    struct row {
        const char* name;
        bool folder_of_another;  // A:'s folder and its archive are the other account's (root alone)
    };
    for (const row& r : {row{"the folder the run's account's", false}, row{"as root, the folder the other account's", true}}) {
        SCOPED_TRACE(r.name);
        if (r.folder_of_another && ::geteuid() != 0) continue;
        for (const auto& e : fs::directory_iterator(drive_a)) fs::remove(e.path());
        file_map before;
        if (r.folder_of_another) {
            before[archive] = crlf(date_line(1, months_back(2)) + "written before\n");
            write_file(drive_a / archive, before[archive]);
            own(drive_a, other, other);
            own(drive_a / archive, other, other);
        }
        write_file(diary, text);
        const run_result got = vantel_on(link, drive_c);
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model_run_today(text), before)));
    }
}

}  // namespace
