// Drive A: is not trusted: journals and records planted there by another
// account, a floppy that holds another diary's stopped run, a stopped run
// whose floppy is not in the drive, and an editor that saves the diary by
// rename after a run stopped at its replacement. Nothing found on A: changes
// the diary, an archive or any file outside A: unless the diary's side
// vouches for it, and no line is lost or doubled.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const char not_ours[] =
    "vantel:ERROR - a:VANTEL.JNL is not from a run of this diary: the floppy holds a stopped run of another diary, "
    "to be finished where it was started; nothing was changed\n";

// A date line of the month `back` months before this one.
std::string dated(int day, int back) { return date_line(day, months_back(back)); }

class UntrustedFloppyTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
        text = crlf(dated(2, 2) + "two months back\n" + dated(5, 1) + "last month\n" + dated(1, 0) + "this month\n");
        write_file(diary, text);
        model = model_run_today(text);
        outside = root / "outside";
        write_file(outside / "precious", "not the run's\n");
    }

    // Everything a run could touch: both drives and a folder beside them
    // (a link is shown by where it leads).
    file_map everything() {
        file_map all;
        for (const auto& entry : fs::directory_iterator(drive_a))
            if (fs::is_symlink(entry.symlink_status()))
                all["A:" + entry.path().filename().string() + " ->"] = fs::read_symlink(entry.path()).string();
        for (const auto& [name, bytes] : files_under(drive_a)) all["A:" + name] = bytes;
        for (const auto& [name, bytes] : files_under(drive_c)) all["C:" + name] = bytes;
        for (const auto& [name, bytes] : files_under(outside)) all["outside:" + name] = bytes;
        return all;
    }

    run_result vantel(const std::vector<std::string>& env = {}) { return run({vantel_binary(), "-q"}, root, env); }

    // A run killed at the first call of `calls` on `path`.
    run_result killed_at(const fs::path& path, const std::string& calls, const std::vector<std::string>& env = {}) {
        std::vector<std::string> with = env;
        with.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        std::vector<std::string> argv = killed_at_path(path, calls);
        argv.push_back(vantel_binary());
        argv.push_back("-q");
        return run(argv, root, with);
    }

    // Stops a run midway: killed as it flushes last month's archive.
    void stop_midway(const std::vector<std::string>& env = {}, const fs::path& a = {}) {
        const fs::path archive = (a.empty() ? drive_a : a) / std::next(model.appended.begin())->first;
        ASSERT_NE(killed_at(archive, "fsync", env).status, 0);
    }

    // The diary saved by an editor that writes a new file and renames it
    // over the diary: a new file at the diary's name, with `bytes`.
    void save_by_rename(const std::string& bytes) {
        const fs::path saved = diary.parent_path() / "DIARY.$ED";
        write_file(saved, bytes);
        fs::rename(saved, diary);
    }

    void expect_done(const file_map& a_before) {
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, a_before))) << "every archived line once";
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
    }

    std::string text;
    run_model model;
    fs::path outside;
};

// Journals that another account wrote on a shared drive A:, with no run of
// this diary stopped: each is refused, and nothing anywhere changes.
TEST_F(UntrustedFloppyTest, PlantedJournalsAreRefusedAndChangeNothing) {
    if (::geteuid() != 0 || !have_tool("setpriv")) GTEST_SKIP() << skip_reason::no_root_and_setpriv;
    // Drive A: a shared folder that the other account may write; the
    // scratch folder around it only to be passed through.
    ASSERT_EQ(::chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(drive_a.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(diary.c_str(), 0600), 0);
    const std::string archive = model.appended.begin()->first;
    write_file(drive_a / archive, crlf(dated(1, 2) + "archived by an earlier run\n"));
    ASSERT_EQ(::chmod((drive_a / archive).c_str(), 0600), 0);
    struct stat st {};
    ASSERT_EQ(::stat(diary.c_str(), &st), 0);
    const std::string identity = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    const struct {
        const char* name;
        std::string journal;   // "" for none
        bool temp_diary;       // a planted a:ndiary.tmp beside it
        std::string link = {};  // an archive name made a link to the file outside
        std::string out = {};
        std::string err = not_ours;
    } planted[] = {
        {"a cut of the owner's archive", "0 a:" + archive + "\r\n", false},
        {"a file outside drive A:", "-1 c:\\system\\..\\..\\outside\\precious\r\n0 c:\\system\\VANTEL.NEW\r\n", false},
        {"the diary itself", "-1 c:\\system\\diary.dry\r\n-1 a:..\\hd\\SYSTEM\\DIARY.DRY\r\n", false},
        {"a journal of this program's form with a guessed id",
         "vantel journal 2 0123456789abcdef\r\n1 0 a:" + archive + " 0123456789abcdef\r\n", false},
        {"a commit record of an older form", "vantel commit 1\r\ndiary c:\\system\\diary.dry\r\nread " + identity +
                                                 " 0 0 0 0\r\nnew 10 0\r\nend\r\n",
         true},
        {"a link at the name of the first archive the run appends to", "", false, archive_back(2),
         "Creating a:" + archive_back(2) + "\n",
         "\nvantel:ERROR - can't open a:" + archive_back(2) + "\nvantel: a:" + archive_back(2) + " is " +
             (drive_a / archive_back(2)).string() + ": " + std::strerror(ELOOP) + "\n"},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.name);
        std::string plant = "true";
        if (!p.journal.empty()) plant += " && printf '%s' \"$1\" > " + (drive_a / "VANTEL.JNL").string();
        if (p.temp_diary) plant += " && printf 'Tu 01/01/80\\r\\ninjected\\r\\n' > " + (drive_a / "NDIARY.TMP").string();
        if (!p.link.empty()) plant += " && ln -s " + (outside / "precious").string() + " " + (drive_a / p.link).string();
        const run_result as_other = run({"setpriv", "--reuid=1001", "--regid=1001", "--clear-groups", "sh", "-c",
                                         plant, "sh", p.journal},
                                        root);
        ASSERT_EQ(as_other.status, 0) << as_other.err;
        const file_map before = everything();
        const run_result r = vantel();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, p.out);
        EXPECT_EQ(r.err, p.err);
        EXPECT_EQ(everything(), before) << "byte for byte";
        EXPECT_FALSE(fs::exists(drive_c / "SYSTEM" / "VANTEL.RUN"));
        fs::remove(drive_a / "VANTEL.JNL");
        fs::remove(drive_a / "NDIARY.TMP");
        if (!p.link.empty()) fs::remove(drive_a / p.link);
    }
}

// A genuine journal of a stopped run, altered on the floppy: a record whose
// sum does not match is never obeyed. Altered in the middle, the journal is
// refused whole; a forged record at its end is taken for one cut short.
TEST_F(UntrustedFloppyTest, AlteredRecordsOfAStoppedRunAreNotObeyed) {
    const std::string earlier = model.appended.begin()->first;
    write_file(drive_a / earlier, crlf(dated(1, 2) + "archived by an earlier run\n"));
    const file_map a_before = files_under(drive_a);
    stop_midway();
    const std::string journal = read_file(drive_a / "VANTEL.JNL");
    const std::size_t first_record = journal.find("\r\n1 ");
    ASSERT_NE(first_record, std::string::npos) << escaped(journal);

    // The first record's length made 0: the owner's archive would be cut.
    std::string altered = journal;
    const std::size_t length = first_record + 4;
    const std::size_t length_end = altered.find(' ', length);
    ASSERT_NE(length_end, std::string::npos) << escaped(journal);
    altered = altered.substr(0, length) + "0" + altered.substr(length_end);
    write_file(drive_a / "VANTEL.JNL", altered);
    file_map before = everything();
    run_result r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantel:ERROR - can't undo an earlier run; a:VANTEL.JNL stays\n");
    EXPECT_EQ(everything(), before);

    // A forged last record that would cut the same archive.
    write_file(drive_a / "VANTEL.JNL", journal + "99 0 a:" + earlier + " 0123456789abcdef\r\n");
    before = everything();
    r = vantel();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantel:ERROR - can't undo an earlier run; a:VANTEL.JNL stays\n");
    EXPECT_EQ(everything(), before);

    // The same without its line end is a record cut short, which is never
    // acted on: the journal is undone without it.
    write_file(drive_a / "VANTEL.JNL", journal + "99 0 a:" + earlier + " 0123456789abcdef");
    r = vantel();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_done(a_before);
}

// The floppy of another diary's stopped run: refused, and left as it is to
// be finished by that diary's run.
TEST_F(UntrustedFloppyTest, AnotherDiarysStoppedRunIsLeftAlone) {
    const fs::path other_c = root / "other-hd";
    write_file(other_c / "SYSTEM" / "DIARY.DRY", crlf(dated(7, 1) + "the other diary\n" + dated(2, 0) + "now\n"));
    const std::vector<std::string> other = {"VANTEL_DRIVE_C=" + other_c.string()};
    const file_map a_before = files_under(drive_a);
    stop_midway();
    const file_map stopped = everything();
    const file_map other_before = files_under(other_c);
    const run_result r = vantel(other);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, not_ours);
    EXPECT_EQ(everything(), stopped);
    EXPECT_EQ(files_under(other_c), other_before);
    // The diary whose run it was finishes it.
    EXPECT_EQ(vantel().status, 0);
    expect_done(a_before);
}

// A stopped run whose floppy was taken out: another floppy in the drive is
// not touched, and the run asks for its own.
TEST_F(UntrustedFloppyTest, AStoppedRunAsksForItsFloppy) {
    const fs::path second = root / "second-floppy";
    fs::create_directories(second);
    write_file(second / "NOTES.TXT", "another floppy\n");
    const file_map a_before = files_under(drive_a);
    stop_midway();
    const file_map stopped = everything();
    const run_result r = vantel({"VANTEL_DRIVE_A=" + second.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantel:ERROR - the floppy of the run that was stopped is not in drive A:; put it in and run "
                     "again\n");
    EXPECT_EQ(everything(), stopped);
    EXPECT_EQ(files_under(second), (file_map{{"NOTES.TXT", "another floppy\n"}}));
    EXPECT_EQ(vantel().status, 0);
    expect_done(a_before);
}

// A stopped run whose floppy is lost for good: --floppy-lost gives it up on
// the diary's side, and the run then archives every month onto the floppy
// in the drive, each line once; the lost floppy is never looked at again.
// Where the diary's side cannot be put back as it was, nothing is changed.
TEST_F(UntrustedFloppyTest, AStoppedRunWhoseFloppyIsLostIsGivenUp) {
    const fs::path second = root / "second-floppy";
    const std::string gave_up =
        "vantel: gave up the run that was stopped, with its floppy; the diary holds every line it held before that "
        "run\n";
    const std::string edit = crlf(dated(22, 0) + "written after the stop\n");
    enum class stop_at { midway, at_commit, after_rename };
    const struct {
        const char* name;
        stop_at at;
        bool numbers_kept;  // the floppy in the drive has the lost one's numbers (FAT gives them all the same)
        bool edited;        // the diary was written after the stop
        const char* refusal;  // the first line of the run with --floppy-lost, when it is refused
    } cases[] = {
        {"stopped midway, another floppy", stop_at::midway, false, false, nullptr},
        {"stopped midway, another floppy, an entry appended since", stop_at::midway, false, true, nullptr},
        {"stopped midway, a floppy of the same numbers", stop_at::midway, true, false, nullptr},
        {"stopped as the commit's record takes its place", stop_at::at_commit, false, false, nullptr},
        {"stopped after the rename, another stopped run's floppy", stop_at::after_rename, false, false, nullptr},
        {"stopped after the rename, the diary written since", stop_at::after_rename, false, true,
         "vantel:ERROR - can't give up the run that was stopped: the diary was changed since the run replaced it; "
         "c:\\system\\VANTEL.OLD holds its text from before, the archived months included; nothing was changed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& dir : {drive_a, second}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        for (const char* name : {"VANTEL.NEW", "VANTEL.RUN", "VANTEL.OLD"}) fs::remove(drive_c / "SYSTEM" / name);
        write_file(diary, text);
        if (c.at == stop_at::midway) {
            stop_midway();
        } else if (c.at == stop_at::at_commit) {
            // The second rename of the record's draft: the diary has its
            // second name VANTEL.OLD, the record is not committed yet.
            const std::string renames = "rename,renameat,renameat2";
            std::vector<std::string> argv = strace_command()
                                                .log_discarded()
                                                .on_path(drive_c / "SYSTEM" / "VANTEL.RCD")
                                                .trace(renames)
                                                .inject(renames, "signal=KILL", 2)
                                                .argv();
            argv.insert(argv.end(), {vantel_binary(), "-q"});
            ASSERT_NE(run(argv, root, {"ASAN_OPTIONS=verify_asan_link_order=0"}).status, 0);
            ASSERT_TRUE(fs::exists(drive_c / "SYSTEM" / "VANTEL.OLD"));
        } else {
            ASSERT_NE(killed_at(drive_c / "SYSTEM" / "VANTEL.OLD", "unlink,unlinkat").status, 0);
        }
        if (HasFatalFailure()) return;
        if (c.edited) write_file(diary, read_file(diary) + edit);
        fs::path floppy = second;
        if (c.numbers_kept) {
            // The lost floppy's folder, emptied: another floppy in its place.
            for (const auto& e : fs::directory_iterator(drive_a)) fs::remove(e.path());
            floppy = drive_a;
        } else if (c.at == stop_at::after_rename) {
            // A floppy with a stopped run of another diary, of its first
            // line alone.
            write_file(second / "VANTEL.JNL", "vantel journal 2 0123456789abcdef\r\n");
        }
        const std::vector<std::string> env = {"VANTEL_DRIVE_A=" + floppy.string()};
        const file_map stopped = everything();
        const file_map lost = files_under(drive_a);
        EXPECT_EQ(vantel(env).status, 1) << "refused without the option";
        EXPECT_EQ(run({vantel_binary(), "-n", "--floppy-lost"}, root, env).status, c.refusal ? 1 : 0);
        EXPECT_EQ(everything(), stopped) << "the preview changes nothing";

        const run_result r = run({vantel_binary(), "-q", "--floppy-lost"}, root, env);
        if (c.refusal != nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.refusal);
            EXPECT_EQ(everything(), stopped) << "nothing changed";
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.rfind(gave_up, 0), 0u) << r.out;
        const run_model whole = model_run_today(text + (c.edited ? edit : ""));
        EXPECT_TRUE(same_files(files_under(floppy), final_archives(whole, {}))) << "every archived line once";
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", whole.kept}}));
        if (!c.numbers_kept) {
            EXPECT_TRUE(same_files(files_under(drive_a), lost)) << "the lost floppy untouched";
        }
    }
}

// Without a stopped run waiting for its floppy, the option changes nothing.
TEST_F(UntrustedFloppyTest, FloppyLostWithNoStoppedRunChangesNothing) {
    const file_map before = everything();
    const run_result r = run({vantel_binary(), "-q", "--floppy-lost"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantel:ERROR - --floppy-lost: no run that was stopped is waiting for its floppy; nothing was "
                     "changed\n");
    EXPECT_EQ(everything(), before);
}

// An editor that saves by writing a new file and renaming it, after a run
// stopped at its replacement or just after it: every line stays once.
TEST_F(UntrustedFloppyTest, EditorSavesByRenameAfterAStop) {
    const std::string appended = crlf(dated(20, 0) + "saved by the editor\n");
    const fs::path replacement = drive_c / "SYSTEM" / "VANTEL.NEW";
    const struct {
        const char* name;
        const char* calls;  // where the run is stopped
        bool replaced;      // the new diary was in place by then
        bool append;        // the editor adds an entry
    } cases[] = {
        {"stopped at the rename, saved unchanged", "rename,renameat,renameat2", false, false},
        {"stopped at the rename, saved with an entry", "rename,renameat,renameat2", false, true},
        {"stopped after the rename, saved unchanged", "unlink,unlinkat", true, false},
        {"stopped after the rename, saved with an entry", "unlink,unlinkat", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(diary, text);
        const fs::path at = c.replaced ? drive_a / "VANTEL.JNL" : replacement;
        ASSERT_NE(killed_at(at, c.calls).status, 0);
        const std::string now = read_file(diary);
        ASSERT_EQ(now, c.replaced ? model.kept : text);
        save_by_rename(now + (c.append ? appended : ""));
        const run_result r = vantel();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.rfind("vantel: finished the run that was stopped\n", 0), 0u) << r.out;
        EXPECT_EQ(files_under(drive_a), final_archives(model, {})) << "every archived line once";
        EXPECT_EQ(files_under(drive_c), (file_map{{"SYSTEM/DIARY.DRY", model.kept + (c.append ? appended : "")}}));
    }
}

}  // namespace

// A stopped run whose new diary beside the diary is no longer the one it
// made: that file is never put in the diary's place. Before the rename the
// message says which the diary is; after it, the diary's bytes tell that
// the rename happened (it begins with the bytes the run made, edited since
// by an editor that saved a new file), and the run is finished from there.
TEST_F(UntrustedFloppyTest, ANewDiaryThatIsNotTheRunsIsNeverPutInPlace) {
    const fs::path replacement = drive_c / "SYSTEM" / "VANTEL.NEW";
    const std::string edit = crlf(dated(21, 0) + "edited after the rename\n");
    {
        SCOPED_TRACE("cut short before the rename");
        write_file(diary, text);
        ASSERT_NE(killed_at(replacement, "rename,renameat,renameat2").status, 0);
        fs::resize_file(replacement, fs::file_size(replacement) / 2);
        const file_map before = everything();
        const run_result r = vantel();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "vantel:ERROR - can't finish the run that was stopped: c:\\system\\VANTEL.NEW is damaged or "
                  "missing\nvantel: its archives on A: are complete; the diary is as that run found it\n");
        EXPECT_EQ(everything(), before) << "nothing changed";
    }
    fs::remove_all(drive_a);
    fs::create_directories(drive_a);
    for (const char* name : {"VANTEL.NEW", "VANTEL.RUN", "VANTEL.OLD"}) fs::remove(drive_c / "SYSTEM" / name);
    {
        SCOPED_TRACE("another file there after the rename, the diary edited");
        write_file(diary, text);
        ASSERT_NE(killed_at(drive_a / "VANTEL.JNL", "unlink,unlinkat").status, 0);
        save_by_rename(read_file(diary) + edit);
        write_file(replacement, "");
        const run_result r = vantel();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.rfind("vantel: finished the run that was stopped\n", 0), 0u) << r.out;
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {}))) << "every archived line once";
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept + edit}}));
    }
}
