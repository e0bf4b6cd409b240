// A run killed at one of its steps, then its floppy lost and another put in
// the drive, or the diary and the files beside it written by other hands,
// before the next run (with --floppy-lost, or without). Every line that the
// diary held before the stopped run, and every entry written since, ends up
// in the diary or the floppy's archives exactly once; a refusal changes
// nothing and never sends the user to the floppy in the drive.
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const char gave_up[] =
    "vantel: gave up the run that was stopped, with its floppy; the diary holds every line it held before that run\n";

std::string dated(int day, int back) { return date_line(day, months_back(back)); }

// The number of times `what` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class LostFloppyTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
        if (testing_windows_build()) GTEST_SKIP() << "strace stops of the POSIX build";
        system_dir = drive_c / "SYSTEM";
        second = root / "second-floppy";
        fs::create_directories(second);
    }

    // Both floppies and drive C:.
    file_map everything() const {
        file_map all;
        for (const auto& [name, bytes] : files_under(drive_a)) all["A:" + name] = bytes;
        for (const auto& [name, bytes] : files_under(second)) all["second:" + name] = bytes;
        for (const auto& [name, bytes] : files_under(drive_c)) all["C:" + name] = bytes;
        return all;
    }

    run_result vantel(const std::vector<std::string>& args, const fs::path& floppy) {
        std::vector<std::string> argv = {vantel_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, root, {"VANTEL_DRIVE_A=" + floppy.string()});
    }

    // A run onto drive A: killed at the first call of `calls` on `path`.
    void killed_at(const fs::path& path, const std::string& calls) {
        std::vector<std::string> argv = killed_at_path(path, calls);
        argv.insert(argv.end(), {vantel_binary(), "-q"});
        ASSERT_NE(run(argv, root, {"ASAN_OPTIONS=verify_asan_link_order=0"}).status, 0);
    }

    // A run killed as the second rename of its record's draft takes place:
    // the commit's, with VANTEL.OLD made and the record not committed yet.
    void killed_at_commit() {
        const std::string renames = "rename,renameat,renameat2";
        std::vector<std::string> argv = strace_command()
                                            .log_discarded()
                                            .on_path(system_dir / "VANTEL.RCD")
                                            .trace(renames)
                                            .inject(renames, "signal=KILL", 2)
                                            .argv();
        argv.insert(argv.end(), {vantel_binary(), "-q"});
        ASSERT_NE(run(argv, root, {"ASAN_OPTIONS=verify_asan_link_order=0"}).status, 0);
        ASSERT_TRUE(fs::exists(system_dir / "VANTEL.OLD"));
    }

    // The diary saved by an editor that writes a new file and renames it
    // over the diary.
    void save_by_rename(const std::string& bytes) {
        const fs::path saved = system_dir / "DIARY.$ED";
        write_file(saved, bytes);
        fs::rename(saved, diary);
    }

    fs::path system_dir;
    fs::path second;  // a floppy of the user's own, in place of the lost one
};

// A run stopped after its commit, its floppy lost: the user puts a floppy
// of their own in the drive (one with no journal) and gives the run up. A
// run without the option would finish the stopped run, its archived months
// on the lost floppy alone; with it, the diary is put back and every past
// month archived anew.
TEST_F(LostFloppyTest, ACommittedRunIsGivenUpWithAFloppyOfYourOwn) {
    const std::string text =
        crlf(dated(2, 2) + "two months back\n" + dated(5, 1) + "last month\n" + dated(1, 0) + "this month\n");
    const run_model model = model_run_today(text);
    const struct {
        const char* name;
        fs::path path;      // where the run is stopped
        const char* calls;
    } cases[] = {
        {"stopped at the rename of its new diary", system_dir / "VANTEL.NEW", "rename,renameat,renameat2"},
        {"stopped after the rename, at the deletion of VANTEL.OLD", system_dir / "VANTEL.OLD", "unlink,unlinkat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& dir : {drive_a, second, system_dir}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        write_file(second / "NOTES.TXT", "a floppy of my own\n");
        write_file(diary, text);
        killed_at(c.path, c.calls);
        if (HasFatalFailure()) return;
        const file_map own = files_under(second);

        const run_result r = vantel({"-q", "--floppy-lost"}, second);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (r.status != 0) continue;
        EXPECT_EQ(r.out.rfind(gave_up, 0), 0u) << r.out;
        EXPECT_TRUE(same_files(files_under(second), final_archives(model, own))) << "every past month archived anew";
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
    }
}

// A give-up where the finish's checks would refuse (the diary edited in
// place before the rename, another stopped run's floppy in the drive): the
// new diary still stands as made, so the diary, edited, holds every line,
// and the run is given up; nothing says that the stopped run's archives
// are on drive A:.
TEST_F(LostFloppyTest, ARunWhoseDiaryWasEditedBeforeItsRenameIsGivenUp) {
    const std::string text = crlf(dated(2, 1) + "last month\n" + dated(1, 0) + "this month\n");
    write_file(diary, text);
    killed_at(system_dir / "VANTEL.NEW", "rename,renameat,renameat2");
    if (HasFatalFailure()) return;
    // The kept line edited in place, its length the same.
    std::string edited = read_file(diary);
    edited.replace(edited.find("this month"), 10, "THIS MONTH");
    write_file(diary, edited);
    // A floppy of another stopped run, of its first line alone.
    write_file(second / "VANTEL.JNL", "vantel journal 2 0123456789abcdef\r\n");
    const file_map before = everything();
    const run_result preview = vantel({"-n", "--floppy-lost"}, second);
    EXPECT_EQ(preview.status, 0) << preview.out << preview.err;
    EXPECT_EQ(preview.out.find("archives on A: are complete"), std::string::npos) << preview.out;
    EXPECT_EQ(everything(), before) << "the preview changes nothing";

    const run_result r = vantel({"-q", "--floppy-lost"}, second);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(gave_up, 0), 0u) << r.out;
    const run_model model = model_run_today(edited);
    EXPECT_TRUE(same_files(files_under(second), final_archives(model, {}))) << "every past month archived anew";
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}})) << "the edit kept";
}

// A floppy in the drive that holds a stopped run of another diary would
// stop the run that follows a give-up: nothing is given up, and the
// message says to put in a floppy of one's own.
TEST_F(LostFloppyTest, NothingIsGivenUpForAFloppyOfAnotherStoppedRun) {
    write_file(diary, crlf(dated(2, 1) + "last month\n" + dated(1, 0) + "this month\n"));
    killed_at(system_dir / "VANTEL.NEW", "rename,renameat,renameat2");
    if (HasFatalFailure()) return;
    write_file(second / "VANTEL.JNL", "vantel journal 2 0123456789abcdef\r\n1 -1 a:MAR92.DRY 0123456789abcdef\r\n");
    const file_map before = everything();
    const std::string refusal =
        "vantel:ERROR - can't give up the run that was stopped: the floppy in drive A: holds a stopped run of another "
        "diary (a:VANTEL.JNL); put in a floppy of your own; nothing was changed\n";
    const struct {
        const char* mode;
        bool preview;  // which tells the refusal among what it shows, on standard output
    } modes[] = {{"-n", true}, {"-q", false}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        const run_result r = vantel({m.mode, "--floppy-lost"}, second);
        EXPECT_EQ(r.status, 1);
        if (m.preview) {
            EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, refusal);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(everything(), before) << "nothing changed";
    }
}

// Stops after which the next run, on the stopped run's own floppy, keeps
// every entry once (a run that archives nothing writes nothing, and has no
// rename to stop at):
//  - a run stopped at its commit (VANTEL.OLD made, the record not yet
//    committed), an editor saving the diary by rename with one entry and
//    the diary application writing another to the old file through its
//    handle: the undo is refused, VANTEL.OLD kept (an earlier version
//    deleted it, and that entry with it).
TEST_F(LostFloppyTest, TheNextRunKeepsEveryEntryOnce) {
    const std::string entry = crlf(dated(22, 0) + "written after the stop\n");
    const std::string through_handle = crlf(dated(23, 0) + "written to the old file\n");
    enum class stop_at { rename_of_new_diary, commit };
    const struct {
        const char* name;
        std::string text;
        stop_at at;
        bool take_new_away;   // VANTEL.NEW deleted by hand
        bool append;          // `entry` appended to the diary
        bool save_by_rename;  // `entry` added by an editor's save instead
        bool old_handle;      // `through_handle` appended to VANTEL.OLD
    } cases[] = {
        {"stopped at the commit, saved by an editor, the old file written through a handle",
         crlf(dated(2, 1) + "last month\n" + dated(1, 0) + "this month\n"), stop_at::commit, false, false, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& dir : {drive_a, system_dir}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        write_file(diary, c.text);
        if (c.at == stop_at::commit)
            killed_at_commit();
        else
            killed_at(replacement(), "rename,renameat,renameat2");
        if (HasFatalFailure()) return;
        if (c.take_new_away) fs::remove(replacement());
        if (c.append) write_file(diary, read_file(diary) + entry);
        if (c.save_by_rename) save_by_rename(read_file(diary) + entry);
        if (c.old_handle) write_file(system_dir / "VANTEL.OLD", read_file(system_dir / "VANTEL.OLD") + through_handle);
        const file_map before = everything();

        const run_result r = vantel({"-q"}, drive_a);
        std::string on_c;
        for (const auto& [name, bytes] : files_under(drive_c)) on_c += bytes;
        if (r.status != 0 && everything() == before) continue;  // a refusal that changed nothing
        // Whatever it did: the diary, and any old text it kept, hold each
        // entry once.
        EXPECT_EQ(occurrences(read_file(diary), entry), 1u) << r.out << r.err;
        if (c.old_handle) {
            EXPECT_GE(occurrences(on_c, through_handle), 1u) << "the entry written through the handle is lost\n"
                                                           << r.out << r.err;
        }
    }
}

// A journal taken off the stopped run's floppy: the record beside the diary
// keeps the journal's records, and what tells that floppy's files, so the
// run is undone from it there, in the drive or copied onto another folder
// (other inode numbers); a floppy that is not the run's is refused,
// untouched, whatever names it holds. A record of an earlier version keeps
// no such records: refused as before.
TEST_F(LostFloppyTest, AJournalTakenOffItsFloppyIsUndoneFromTheRecord) {
    const std::string text = crlf(dated(2, 3) + "three months back\n" + dated(5, 2) + "two months back\n" +
                                  dated(7, 2) + "more of it\n" + dated(9, 1) + "last month\n" + dated(1, 0) +
                                  "this month\n");
    const file_map a_before = {{archive_back(2), crlf(dated(1, 2) + "archived before\n") + "\x1a"},
                               {"NOTES.TXT", "the floppy's own file\r\n"}};
    const run_model model = model_run_today(text);
    const char floppy_missing[] =
        "vantel:ERROR - the floppy of the run that was stopped is not in drive A:; put it in and run again\n";
    const char journal_missing[] =
        "vantel:ERROR - the journal of the run that was stopped is missing from drive A:; nothing was changed\n";
    enum class floppy { own, own_copied, blank, other };
    const struct {
        const char* name;
        const char* stop_calls;  // at the first of these on the first archive the run writes...
        int archive;             // ...which is the archive of this many months back
        floppy in_drive;
        bool older_record;       // the record's notes taken off, as an earlier version writes it
        const char* refusal;     // an error, or nullptr: undone, then the run
    } cases[] = {
        {"all archives written, the same floppy", "fsync", 1, floppy::own, false, nullptr},
        {"all archives written, the floppy copied onto another folder", "fsync", 1, floppy::own_copied, false,
         nullptr},
        {"at the first write to an archive it creates", "write", 3, floppy::own, false, nullptr},
        {"at the first write to an archive that stood", "write", 2, floppy::own, false, nullptr},
        {"all archives written, a blank floppy", "fsync", 1, floppy::blank, false, floppy_missing},
        {"all archives written, another floppy with the same names", "fsync", 1, floppy::other, false,
         floppy_missing},
        {"all archives written, a record of an earlier version", "fsync", 1, floppy::own, true, journal_missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& dir : {drive_a, second, system_dir}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        for (const auto& [name, bytes] : a_before) write_file(drive_a / name, bytes);
        write_file(diary, text);
        killed_at(drive_a / archive_back(c.archive), c.stop_calls);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(drive_a / "VANTEL.JNL"));
        ASSERT_FALSE(fs::exists(system_dir / "VANTEL.OLD")) << "stopped before the commit";
        fs::remove(drive_a / "VANTEL.JNL");
        if (c.older_record) {
            const std::string record = read_file(system_dir / "VANTEL.RUN");
            ASSERT_NE(record.find("\r\nnotes\r\n"), std::string::npos) << escaped(record);
            write_file(system_dir / "VANTEL.RUN", record.substr(0, record.find("notes\r\n")));
        }
        fs::path floppy_dir = drive_a;
        if (c.in_drive == floppy::own_copied) {
            fs::remove_all(second);
            ASSERT_EQ(run({"cp", "-a", drive_a.string(), second.string()}, root).status, 0);
            fs::remove_all(drive_a);
            floppy_dir = second;
        } else if (c.in_drive != floppy::own) {
            floppy_dir = second;
            if (c.in_drive == floppy::other)
                for (const auto& [name, bytes] : files_under(drive_a))
                    write_file(second / name, crlf(dated(3, 1) + "another diary's entry\n"));
        }
        const file_map before = everything();
        const run_result preview = vantel({"-n"}, floppy_dir);
        EXPECT_EQ(everything(), before) << "the preview changes nothing";
        const run_result r = vantel({"-q"}, floppy_dir);
        if (c.refusal != nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.refusal);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(preview.out.find(c.refusal) != std::string::npos, true) << preview.out;
            EXPECT_EQ(preview.err, "") << "the preview tells its stop on standard output";
            EXPECT_EQ(everything(), before) << "nothing changed";
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(preview.out.find("first undo an earlier run that was stopped midway (c:\\system\\VANTEL.RUN)"),
                  std::string::npos)
            << preview.out;
        EXPECT_TRUE(same_files(files_under(floppy_dir), final_archives(model, a_before))) << "every line once";
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
    }
}

}  // namespace
