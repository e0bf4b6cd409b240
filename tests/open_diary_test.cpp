// The diary application at work: a diary that another program holds open
// when the run starts (for reading, for writing, locked) is left as it is,
// both drives byte for byte, and the run ends with status 75; one that
// another program opens during the run, before the rename that replaces
// it (after the commit too), is let go at once (that program is not kept
// waiting), and the run is undone and ends with 75; the next run, once it
// is closed, does the job. Where the diary is not held, a handle on the
// old file, opened after the commit, keeps VANTEL.OLD until it is let go;
// an open of the new diary waits for the carry under way into it, and a
// carry waits for the diary to be closed. A DOS program in a real DOSBox
// holding the diary open counts as another program too.
#include <chrono>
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

const std::string text = "Tu 05/05/92\nspring\nMo 01/06/92\njune\n";

// The run as on a host that gives no lease on the diary (it looks at /proc
// instead), leases on its other files taken as ever: a program can then
// open the old file after the run's last look, and what it writes there is
// carried. (Where the diary is held, an open after the commit undoes the
// run before its rename.)
const char no_diary_lease[] = "VANTEL_TEST_NO_LEASE_ON=DIARY.DRY";

// HOLD.COM, a DOS program that holds the diary open: it opens
// C:\SYSTEM\DIARY.DRY for reading and makes K:\HELD, then asks a tenth of a
// second at a time (a minute at most) whether K:\GO is there, and once it
// is closes the diary and ends. When the diary will not open, it makes
// K:\FAILED instead and ends with 1.
//   0100 B8 00 3D    mov  ax,3D00h        ; open, for reading
//   0103 BA 58 01    mov  dx,diary
//   0106 CD 21       int  21h
//   0108 72 38       jc   failed
//   010A 89 C6       mov  si,ax           ; the diary's handle
//   010C B4 3C       mov  ah,3Ch          ; create K:\HELD
//   010E 31 C9       xor  cx,cx
//   0110 BA 6C 01    mov  dx,held
//   0113 CD 21       int  21h
//   0115 72 06       jc   wait
//   0117 89 C3       mov  bx,ax
//   0119 B4 3E       mov  ah,3Eh          ; close it
//   011B CD 21       int  21h
//   011D BF 58 02    wait:  mov di,600    ; tenths of a second
//   0120 B8 00 43    again: mov ax,4300h  ; K:\GO's attributes: there?
//   0123 BA 74 01    mov  dx,go
//   0126 CD 21       int  21h
//   0128 73 0D       jnc  release
//   012A B4 86       mov  ah,86h          ; BIOS wait, CX:DX = 100000 us
//   012C B9 01 00    mov  cx,1
//   012F BA A0 86    mov  dx,86A0h
//   0132 CD 15       int  15h
//   0134 4F          dec  di
//   0135 75 E9       jnz  again
//   0137 89 F3       release: mov bx,si
//   0139 B4 3E       mov  ah,3Eh          ; close the diary
//   013B CD 21       int  21h
//   013D B8 00 4C    mov  ax,4C00h        ; end, 0
//   0140 CD 21       int  21h
//   0142 B4 3C       failed: mov ah,3Ch   ; create K:\FAILED
//   0144 31 C9       xor  cx,cx
//   0146 BA 7A 01    mov  dx,failed_name
//   0149 CD 21       int  21h
//   014B 72 06       jc   end1
//   014D 89 C3       mov  bx,ax
//   014F B4 3E       mov  ah,3Eh
//   0151 CD 21       int  21h
//   0153 B8 01 4C    end1: mov ax,4C01h   ; end, 1
//   0156 CD 21       int  21h
//   0158 diary        db 'C:\SYSTEM\DIARY.DRY',0
//   016C held         db 'K:\HELD',0
//   0174 go           db 'K:\GO',0
//   017A failed_name  db 'K:\FAILED',0
const unsigned char hold_com_code[] = {
    0xB8, 0x00, 0x3D, 0xBA, 0x58, 0x01, 0xCD, 0x21, 0x72, 0x38, 0x89, 0xC6, 0xB4, 0x3C, 0x31, 0xC9,
    0xBA, 0x6C, 0x01, 0xCD, 0x21, 0x72, 0x06, 0x89, 0xC3, 0xB4, 0x3E, 0xCD, 0x21, 0xBF, 0x58, 0x02,
    0xB8, 0x00, 0x43, 0xBA, 0x74, 0x01, 0xCD, 0x21, 0x73, 0x0D, 0xB4, 0x86, 0xB9, 0x01, 0x00, 0xBA,
    0xA0, 0x86, 0xCD, 0x15, 0x4F, 0x75, 0xE9, 0x89, 0xF3, 0xB4, 0x3E, 0xCD, 0x21, 0xB8, 0x00, 0x4C,
    0xCD, 0x21, 0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x7A, 0x01, 0xCD, 0x21, 0x72, 0x06, 0x89, 0xC3, 0xB4,
    0x3E, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21,
};
static_assert(sizeof hold_com_code == 0x58, "the names start at 0158");
// The names, each ended by its NUL (the last by the literal's own).
const char hold_com_names[] = "C:\\SYSTEM\\DIARY.DRY\0K:\\HELD\0K:\\GO\0K:\\FAILED";
static_assert(sizeof hold_com_names == 0x184 - 0x158, "K:\\FAILED ends at 0183");

std::string hold_com() {
    return std::string(reinterpret_cast<const char*>(hold_com_code), sizeof hold_com_code) +
           std::string(hold_com_names, sizeof hold_com_names);
}

// Waits up to `seconds` for `done` to be true, a hundredth of a second at a time.
template <class Done>
bool wait_for(double seconds, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class OpenDiaryTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
        if (testing_windows_build()) GTEST_SKIP() << "the Windows build holds no lease";
        write_file(diary, crlf(text));
    }

    // `holder` (a shell script on "$1", the diary) started in a session of
    // its own while the run runs, then ended with every process of it.
    run_result with_holder(const std::string& holder, const std::vector<std::string>& wrap = {}) {
        start_holder(holder);
        const run_result r = run_vantel_on("1992-06-15", root, {"-q"}, wrap);
        end_holder();
        return r;
    }

    // The holder of with_holder, started alone; end_holder ends it.
    void start_holder(const std::string& holder) {
        const fs::path mark(started());
        const run_result spawned =
            run({"sh", "-c", "setsid sh -c \"$0\" holder \"$1\" >/dev/null 2>&1 </dev/null & echo $! > \"$2\"",
                 holder, diary.string(), pid_file().string()},
                root);
        EXPECT_EQ(spawned.status, 0) << spawned.err;
        // The holder has the diary open once it says so.
        for (int i = 0; i < 500 && !fs::exists(mark); ++i) run({"sleep", "0.01"}, root);
        EXPECT_TRUE(fs::exists(mark)) << "the holder did not start";
    }

    void end_holder() {
        if (!fs::exists(pid_file())) return;
        run({"sh", "-c", "kill -- -$(cat \"$1\") 2>/dev/null; sleep 0.2", "sh", pid_file().string()}, root);
        fs::remove(pid_file());
        fs::remove(started());
    }

    void TearDown() override {
        end_holder();
        ScratchTest::TearDown();
    }

    fs::path pid_file() const { return root / "holder.pid"; }

    std::string started() const { return (root / "holder.started").string(); }
};

TEST_F(OpenDiaryTest, ADiaryOpenElsewhereIsLeftAsItIs) {
    if (!have_tool("flock")) GTEST_SKIP() << "flock(1) is not installed";
    const std::string mark = "touch " + started() + "; ";
    const struct {
        const char* name;
        std::string holder;
    } holders[] = {
        {"open for reading", "exec 3<\"$1\"; " + mark + "exec sleep 30"},
        {"open for writing", "exec 3>>\"$1\"; " + mark + "exec sleep 30"},
        {"locked (flock)", "exec flock \"$1\" sh -c '" + mark + "exec sleep 30'"},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        const file_map before = both_drives();
        const run_result r = with_holder(h.holder);
        EXPECT_EQ(r.status, 75) << r.out << r.err;
        EXPECT_EQ(r.out, "") << "stopped before any of the run's work";
        EXPECT_EQ(r.err.rfind("vantel: c:\\system\\diary.dry is open in another program (", 0), 0u) << r.err;
        const std::string end = "); nothing was changed; run again when it is closed\n";
        EXPECT_TRUE(r.err.size() > end.size() && r.err.compare(r.err.size() - end.size(), end.size(), end) == 0)
            << "the message alone, no host line: " << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_EQ(both_drives(), before) << "nothing changed";
    }
    // Closed: the run does the job.
    const run_result r = run_vantel_on("1992-06-15", root, {"-q"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const run_model model = model_run(crlf(text), 6, 92);
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
}

// DOSBox, headless, runs HOLD.COM with drive C: mounted and K: a folder of
// its own: while the DOS program has the diary open, DOSBox holds the host
// file, and the run leaves both drives as they are and names DOSBox; once
// the program has closed it and DOSBox has ended, the run does the job.
TEST_F(OpenDiaryTest, ADiaryThatDosboxHoldsOpenIsLeftAsItIs) {
    if (!have_tool("dosbox")) GTEST_SKIP() << "dosbox is not installed";
    const fs::path k = root / "k";
    write_file(k / "HOLD.COM", hold_com());
    const fs::path conf = root / "dos.conf";
    write_file(conf, "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\nmount c \"" + drive_c.string() +
                         "\"\nmount k \"" + k.string() + "\"\nk:\\hold.com\nexit\n");
    const fs::path log = root / "dosbox.log";
    const fs::path status = root / "dosbox.status";  // DOSBox's exit status, once it has ended
    const fs::path pid_file = root / "dosbox.pid";
    // In a session of its own, not waited for; --foreground keeps timeout
    // in that session's one process group, which the end kills.
    const run_result spawned = run(
        {"sh", "-c", "setsid sh -c \"$0\" dosbox \"$1\" \"$2\" \"$3\" </dev/null >/dev/null 2>&1 & echo $! > \"$4\"",
         "timeout --foreground 120 dosbox -conf \"$1\" -noconsole >\"$2\" 2>&1; echo $? >\"$3.part\"; "
         "mv \"$3.part\" \"$3\"",
         conf.string(), log.string(), status.string(), pid_file.string()},
        root, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + root.string()});
    ASSERT_EQ(spawned.status, 0) << spawned.err;
    struct ended_at_last {
        fs::path pid_file;
        fs::path status;
        ~ended_at_last() {
            run({"sh", "-c", "[ -e \"$2\" ] || { kill -s KILL -- -$(cat \"$1\"); sleep 0.2; } 2>/dev/null", "sh",
                 pid_file.string(), status.string()},
                pid_file.parent_path());
        }
    } dosbox{pid_file, status};

    ASSERT_TRUE(wait_for(60, [&] { return fs::exists(k / "HELD") || fs::exists(k / "FAILED") || fs::exists(status); }))
        << "DOSBox did not start HOLD.COM: " << read_file(log);
    ASSERT_TRUE(fs::exists(k / "HELD")) << "HOLD.COM did not open the diary: " << read_file(log);
    const file_map before = both_drives();
    const run_result r = run_vantel_on("1992-06-15", root, {"-q"});
    EXPECT_EQ(r.status, 75) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const std::string start = "vantel: c:\\system\\diary.dry is open in another program (";
    const std::string end = "); nothing was changed; run again when it is closed\n";
    const bool framed = r.err.size() > start.size() + end.size() && r.err.rfind(start, 0) == 0 &&
                        r.err.compare(r.err.size() - end.size(), end.size(), end) == 0;
    EXPECT_TRUE(framed) << r.err;
    if (framed) {
        const std::string who = r.err.substr(start.size(), r.err.size() - start.size() - end.size());
        const std::size_t space = who.find(' ');
        EXPECT_TRUE(space > 0 && space != std::string::npos && who.find_first_not_of("0123456789") == space &&
                    who.substr(space + 1) == "dosbox")
            << "PID NAME of DOSBox: " << who;
    }
    EXPECT_EQ(both_drives(), before) << "nothing changed";

    // Let go: HOLD.COM closes the diary and ends, and DOSBox with it.
    write_file(k / "GO", "");
    ASSERT_TRUE(wait_for(30, [&] { return fs::exists(status); })) << "DOSBox did not end: " << read_file(log);
    EXPECT_EQ(read_file(status), "0\n") << read_file(log);
    const run_result next = run_vantel_on("1992-06-15", root, {"-q"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(next.err, "");
    const run_model model = model_run(crlf(text), 6, 92);
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
}

// Opened while the run waits for the disk before its commit (a second and a
// half at its first flush, tests/slow_sync.cpp): the other program's open
// goes through at once, and the run is undone.
TEST_F(OpenDiaryTest, ADiaryOpenedBeforeTheCommitUndoesTheRun) {
    const file_map before = both_drives();
    const fs::path opened = root / "opened";
    const std::string holder =
        "touch " + started() + "; sleep 0.5; exec 3<\"$1\"; touch " + opened.string() + "; exec sleep 30";
    const std::vector<std::string> wrap = {"env", "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC,
                                           "VANTEL_TEST_SYNC_DELAY_MS=1500"};
    const run_result r = with_holder(holder, wrap);
    EXPECT_EQ(r.status, 75) << r.out << r.err;
    EXPECT_EQ(r.err, "vantel: c:\\system\\diary.dry was opened by another program during the run; nothing was "
                     "changed; run again when it is closed\n");
    EXPECT_EQ(r.out.find("vantel:"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(opened)) << "the other program's open was kept waiting";
    EXPECT_EQ(both_drives(), before) << "undone";
    fs::remove(opened);
}

// A program that opens the old file after the commit (the run held a second
// and a half at the commit's flush, once VANTEL.OLD is made) and writes an
// entry through
// that handle: the run waits for it to close, then carries the entry and
// deletes VANTEL.OLD; one that keeps it open past the wait leaves
// VANTEL.OLD and the record, status 75, and the next run, once it is
// closed, carries what it wrote and finishes. The entry stands once.
TEST_F(OpenDiaryTest, AHandleOnTheOldFileKeepsItUntilItIsLetGo) {
    const fs::path old = drive_c / "SYSTEM" / "VANTEL.OLD";
    const std::string entry = crlf("Tu 09/06/92\nheld open\n");
    const std::vector<std::string> wrap = {"env", "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC,
                                           "VANTEL_TEST_SYNC_DELAY_MS=1500",
                                           "VANTEL_TEST_SYNC_DELAY_ONCE_THERE=" + old.string(), no_diary_lease};
    const run_model model = model_run(crlf(text), 6, 92);
    const struct {
        const char* name;
        const char* after_entry;  // what the holder does once it has written
        int status;
    } cases[] = {
        {"closed within the wait", "exit 0", 0},
        {"held past the wait", "exec sleep 30", 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(diary, crlf(text));
        for (const auto& f : files_under(drive_a)) fs::remove(drive_a / f.first);
        const std::string holder = "touch " + started() + "; while [ ! -e '" + old.string() +
                                   "' ]; do sleep 0.01; done; exec 3>>\"$1\"; sleep 2; printf '" + entry +
                                   "' >&3; " + c.after_entry;
        const run_result r = with_holder(holder, wrap);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 75) {
            EXPECT_EQ(r.err, "vantel: the diary's old file, kept as c:\\system\\VANTEL.OLD, is still open in another "
                             "program; the diary holds what was written to it so far, and the next run carries what "
                             "is written to it since; run again when it is closed\n");
            EXPECT_TRUE(fs::exists(old));
            EXPECT_TRUE(fs::exists(drive_c / "SYSTEM" / "VANTEL.RUN"));
            const run_result next = run_vantel_on("1992-06-15", root, {"-q"});
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_EQ(next.out.rfind("vantel: finished the run that was stopped\n", 0), 0u) << next.out;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept + entry}}));
    }
}

// A second program that opens the diary by its name while the run still
// carries to it what a handle on the old file wrote (opened after the
// commit, written to after the rename). Opened
// during the carry (the run held two seconds at the carry's first wait for
// the disk): its open waits for the carry, and it reads the diary whole,
// the entry in it. Opened while the run waits for the old file's holder to
// let go: it is not kept waiting past a second, and the run then carries
// nothing more into the diary that it may save back whole: 75, and the
// next run carries the entry, into the diary saved back, once.
TEST_F(OpenDiaryTest, ADiaryOpenedDuringTheCarryReadsWhatIsCarried) {
    const fs::path sys = drive_c / "SYSTEM";
    const fs::path old = sys / "VANTEL.OLD";
    const fs::path wrote = root / "wrote";
    const fs::path copy = root / "copy";
    const std::string entry = crlf("Tu 09/06/92\nheld open\n");
    const run_model model = model_run(crlf(text), 6, 92);
    const std::string wait_old = "touch " + started() + "; while [ ! -e '" + old.string() + "' ]; do sleep 0.01; done; ";
    // Written once the new diary is in place: an entry written before the
    // rename is found by the last look, and undoes the run.
    const std::string placed = "while [ -e '" + (sys / "VANTEL.NEW").string() + "' ]; do sleep 0.01; done; ";
    const std::string write = "printf '" + entry + "' >&3; ";
    const std::string read = "cat \"$1\" > '" + copy.string() + "'; ";
    const struct {
        const char* name;
        std::string holder;
        int status;
        std::string read;  // what the second program read
    } cases[] = {
        {"opened during the carry",
         wait_old + "exec 3>>\"$1\"; " + placed + "touch '" + wrote.string() + "'; " + write + "exec 3>&-; sleep 1.4; " +
             read +
             "exec sleep 30",
         0, model.kept + entry},
        {"opened while the old file is held",
         wait_old + "exec 3>>\"$1\"; " + placed + "sleep 1; " + write + "sleep 0.5; " + read +
             "sleep 1.5; exec 3>&-; exec sleep 30",
         75, model.kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(diary, crlf(text));
        for (const auto& f : files_under(drive_a)) fs::remove(drive_a / f.first);
        fs::remove(wrote);
        fs::remove(copy);
        const std::vector<std::string> wrap = {
            "env", "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC, "VANTEL_TEST_SYNC_DELAY_MS=2000",
            "VANTEL_TEST_SYNC_DELAY_ONCE_THERE=" + old.string() + ":" + wrote.string(), no_diary_lease};
        const run_result r = with_holder(c.holder, wrap);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(read_file(copy), c.read);
        if (c.status == 75) {
            EXPECT_EQ(r.err, "vantel: c:\\system\\diary.dry was opened by another program while the run carried "
                             "into it what was written to its old file, kept as c:\\system\\VANTEL.OLD; the next "
                             "run carries the rest; run again when it is closed\n");
            // Saved back whole, as it was read.
            write_file(diary, read_file(copy));
            const run_result next = run_vantel_on("1992-06-15", root, {"-q"});
            EXPECT_EQ(next.status, 0) << next.out << next.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
        EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept + entry}}));
    }
    fs::remove(wrote);
    fs::remove(copy);
}

// An editor that reads the diary once the commit is made, before the
// rename (the run held a second and a half at the commit's flush, once
// VANTEL.OLD is made), and saves it back whole after the run: what it read
// was the diary before the run, so the run must not stand as done. Saved
// back, the diary then holds each line once, as the runs after leave it.
TEST_F(OpenDiaryTest, ADiaryReadBeforeTheRenameAndSavedBackHoldsEachLineOnce) {
    const fs::path old = drive_c / "SYSTEM" / "VANTEL.OLD";
    const fs::path copy = root / "copy";
    const fs::path read_mark = root / "read";
    const std::vector<std::string> wrap = {"env", "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC,
                                           "VANTEL_TEST_SYNC_DELAY_MS=1500",
                                           "VANTEL_TEST_SYNC_DELAY_ONCE_THERE=" + old.string()};
    const file_map before = both_drives();
    const std::string holder = "touch " + started() + "; while [ ! -e '" + old.string() +
                               "' ]; do sleep 0.01; done; cat \"$1\" > '" + copy.string() + "'; touch '" +
                               read_mark.string() + "'; exec sleep 30";
    const run_result r = with_holder(holder, wrap);
    ASSERT_TRUE(fs::exists(read_mark)) << "the editor did not read the diary";
    EXPECT_EQ(read_file(copy), crlf(text)) << "it read the diary before the run";
    EXPECT_EQ(r.status, 75) << "a diary read before its rename, taken as done: " << r.err;
    EXPECT_EQ(r.err, "vantel: c:\\system\\diary.dry was opened by another program during the run; nothing was "
                     "changed; run again when it is closed\n");
    EXPECT_EQ(both_drives(), before) << "undone";
    // The editor saves back what it read.
    write_file(diary, read_file(copy));
    const run_result next = run_vantel_on("1992-06-15", root, {"-q"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    const run_model model = model_run(crlf(text), 6, 92);
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}}));
    fs::remove(copy);
    fs::remove(read_mark);
}

// The program whose open stopped the carry (75) still has the diary open,
// as it read it, when the next run starts; it saves that back whole once
// the next run is over, and then closes it. The entry written to the old
// file must stand in the diary once, after the run that follows.
TEST_F(OpenDiaryTest, TheRestOfACarryWaitsForTheProgramThatStoppedIt) {
    const fs::path sys = drive_c / "SYSTEM";
    const fs::path old = sys / "VANTEL.OLD";
    const fs::path copy = root / "copy";
    const fs::path closed = root / "closed";   // the old file's handle closed
    const fs::path release = root / "release";  // the test's word to save back
    const fs::path saved = root / "saved";
    const std::string entry = crlf("Tu 09/06/92\nheld open\n");
    const run_model model = model_run(crlf(text), 6, 92);
    const std::string holder =
        "touch " + started() + "; while [ ! -e '" + old.string() + "' ]; do sleep 0.01; done; exec 3>>\"$1\"; " +
        "while [ -e '" + (sys / "VANTEL.NEW").string() + "' ]; do sleep 0.01; done; sleep 1; printf '" + entry +
        "' >&3; sleep 0.5; exec 4<\"$1\"; cat <&4 > '" + copy.string() + "'; sleep 1.5; exec 3>&-; touch '" +
        closed.string() + "'; while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done; cat '" +
        copy.string() + "' > \"$1\"; exec 4<&-; touch '" + saved.string() + "'; exec sleep 30";
    const std::vector<std::string> wrap = {"env", "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC,
                                           "VANTEL_TEST_SYNC_DELAY_MS=2000",
                                           "VANTEL_TEST_SYNC_DELAY_ONCE_THERE=" + old.string(), no_diary_lease};
    start_holder(holder);
    const run_result r = run_vantel_on("1992-06-15", root, {"-q"}, wrap);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(wait_for(10, [&] { return fs::exists(closed); }));
    // The diary still open in the program, as it read it.
    const run_result next = run_vantel_on("1992-06-15", root, {"-q"});
    EXPECT_EQ(next.status, 75) << next.out << next.err;
    write_file(release, "");
    ASSERT_TRUE(wait_for(10, [&] { return fs::exists(saved); }));
    end_holder();
    const run_result last = run_vantel_on("1992-06-15", root, {"-q"});
    EXPECT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept + entry}}));
    for (const fs::path& f : {copy, closed, release, saved}) fs::remove(f);
}

// A program that writes to the old file without a pause, from the rename
// on, while each carry waits for a slow disk (strace, a fifth of a second
// at each flush and a third at each rename): a second program's open of
// the diary, made during the first carry, waits for that carry, not for
// the ones after it. Every entry stands in the diary once, after the next
// run if this one left the rest to it.
TEST_F(OpenDiaryTest, AnOpenDuringACarryWaitsForThatCarryAlone) {
    if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
    const fs::path sys = drive_c / "SYSTEM";
    const fs::path old = sys / "VANTEL.OLD";
    const fs::path waited = root / "waited";  // the open's wait, in milliseconds
    const fs::path done = root / "done";      // the old file's handle closed
    const run_model model = model_run(crlf(text), 6, 92);
    std::string entries;
    for (int day = 10; day < 70; ++day) entries += crlf("We " + std::to_string(day) + "/06/92\nx\n");
    const std::string holder =
        "touch " + started() + "; while [ ! -e '" + old.string() + "' ]; do sleep 0.01; done; exec 3>>\"$1\"; " +
        "while [ -e '" + (sys / "VANTEL.NEW").string() + "' ]; do sleep 0.01; done; " +
        "( sleep 1; t0=$(date +%s%N); exec 4<\"$1\"; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000000 )) > '" +
        waited.string() + "' ) & for day in $(seq 10 69); do printf 'We %s/06/92\\r\\nx\\r\\n' $day >&3; " +
        "sleep 0.1; done; exec 3>&-; touch '" + done.string() + "'; wait; exec sleep 30";
    // (strace's delays on the real clock: libfaketime for the run alone.)
    std::vector<std::string> wrap = {"env", "-u", "LD_PRELOAD"};
    for (const std::string& w : strace_command()
                                    .log_discarded()
                                    .trace("fsync,fdatasync,rename,renameat,renameat2")
                                    .inject("fsync,fdatasync", "delay_enter=200000")
                                    .inject("rename,renameat,renameat2", "delay_exit=300000")
                                    .argv())
        wrap.push_back(w);
    for (const std::string& w :
         {std::string("env"), "LD_PRELOAD=" + libfaketime() + ":" + VANTEL_SLOW_SYNC, std::string(no_diary_lease)})
        wrap.push_back(w);
    start_holder(holder);
    const run_result r = run_vantel_on("1992-06-15", root, {"-q"}, wrap);
    ASSERT_TRUE(wait_for(20, [&] { return fs::exists(done) && fs::exists(waited); }));
    end_holder();
    const int ms = std::stoi(read_file(waited));
    EXPECT_LT(ms, 3000) << "the open waited for the carries after its own";
    if (r.status == 75) {
        const run_result next = run_vantel_on("1992-06-15", root, {"-q"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
    } else {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_TRUE(same_files(files_under(drive_a), final_archives(model, {})));
    EXPECT_TRUE(same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept + entries}}));
    fs::remove(waited);
    fs::remove(done);
}

}  // namespace
