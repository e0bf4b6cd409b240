// The other actors around the diary: runs started together, the diary
// application writing during a run, a diary that is a link, diaries of other
// accounts, the modes of what a run creates, and a user's file at the name of
// the folder probe. (A diary with a second name, an account that cannot keep
// the diary's owner, links planted on drive A: and a diary that is a pipe are
// rows of the refusal table, refusal_test.cpp.)
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const std::string lock_message = "vantel:ERROR - another vantel run is using drive A: or the diary\n";

// A diary of two blocks: one of two months back, archived, and one of this
// month, kept.
std::string archived_and_kept() {
    return crlf(date_line(3, months_back(2)) + "archived\n" + date_line(4, months_back(0)) + "kept\n");
}

// A diary of about `bytes` bytes whose blocks run from `from` months back to
// two months ahead, each entry line marked with `tag`.
std::string diary_of(std::size_t bytes, int from, const std::string& tag) {
    std::string text;
    const int months = from + 3;
    const std::size_t per_month = bytes / static_cast<std::size_t>(months);
    for (int back = from; back >= -2; --back) {
        const std::size_t start = text.size();
        for (int day = 1; text.size() - start < per_month; day = day % 28 + 1) {
            text += date_line(day, months_back(back));
            for (int i = 0; i < 20; ++i) text += tag + " entry " + std::to_string(i) + " of that day\n";
        }
    }
    return crlf(text);
}

class OtherHandsTest : public ScratchTest {
protected:
    // Runs vantel -q, in a folder of its own so that runs can overlap.
    run_result quiet_run(const std::string& name, const std::vector<std::string>& env = {},
                         const std::vector<std::string>& wrap = {}) {
        const fs::path cwd = root / ("run-" + name);
        fs::create_directories(cwd);
        std::vector<std::string> argv = wrap;
        argv.push_back(vantel_binary());
        argv.push_back("-q");
        std::vector<std::string> all_env = env;
        all_env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        run_result r = run(argv, cwd, all_env);
        fs::remove_all(cwd);
        return r;
    }
};

// Several runs at once: each does a whole run or stops at the lock having
// touched nothing, and every line stands once in the diary or its archive.
TEST_F(OtherHandsTest, RunsStartedTogetherExcludeEachOther) {
    const std::string bytes = diary_of(4 << 20, 30, "shared");
    const run_model model = model_run_today(bytes);
    ASSERT_GT(model.appended.size(), 20u);
    const file_map a_before = {
        {model.appended.begin()->first, crlf(date_line(1, months_back(31)) + "from before\n") + "\x1a"}};
    const file_map want_a = final_archives(model, a_before);
    const int trials = 10;
    const int runs = 8;
    int whole = 0;
    int locked = 0;
    int lost = 0;  // trials after which a line was missing or doubled
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        for (const auto& [name, content] : a_before) write_file(drive_a / name, content);
        write_file(diary, bytes);
        std::vector<run_result> results(runs);
        std::vector<std::thread> threads;
        for (int i = 0; i < runs; ++i)
            threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = quiet_run(std::to_string(i)); });
        for (auto& t : threads) t.join();
        for (const auto& r : results) {
            if (r.out == lock_message) {
                EXPECT_EQ(r.status, 1);
                ++locked;
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
                ++whole;
            }
        }
        const auto a_exact = same_files(files_under(drive_a), want_a);
        const auto c_exact = same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", model.kept}});
        EXPECT_TRUE(a_exact) << "every line exactly once in the diary or its archive";
        EXPECT_TRUE(c_exact) << "every line exactly once in the diary or its archive";
        if (!a_exact || !c_exact) ++lost;
        const run_result after = quiet_run("after");
        EXPECT_EQ(after.status, 0) << after.out;
        EXPECT_EQ(after.out, "Updating DIARY.DRY\n");
        EXPECT_TRUE(same_files(files_under(drive_a), want_a));
    }
    EXPECT_GT(locked, 0) << "the runs overlapped";
    std::ostringstream line;
    line << "runs started together: " << trials << " trials of " << runs << " runs on a 4 MiB diary, " << whole
         << " whole runs, " << locked << " stopped at the lock, trials that lost a line: " << lost << "\n";
    std::cout << line.str();
    if (const char* path = std::getenv("VANTEL_FAULT_SUMMARY")) std::ofstream(path, std::ios::app) << line.str();
}

// Two runs that share only drive A:, and two that share only the diary.
TEST_F(OtherHandsTest, RunsThatShareOneDriveExcludeEachOther) {
    const fs::path other_c = root / "hd2";
    const fs::path other_a = root / "floppy2";
    const std::string first = diary_of(1 << 20, 12, "first");
    const std::string second = diary_of(1 << 20, 12, "second");
    const run_model m1 = model_run_today(first);
    const run_model m2 = model_run_today(second);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Only drive A: shared.
        for (const auto& d : {drive_a, other_a, drive_c, other_c}) fs::remove_all(d);
        fs::create_directories(drive_a);
        write_file(diary, first);
        write_file(other_c / "SYSTEM" / "DIARY.DRY", second);
        run_result r1;
        run_result r2;
        std::thread t1([&] { r1 = quiet_run("1"); });
        std::thread t2([&] { r2 = quiet_run("2", {"VANTEL_DRIVE_C=" + other_c.string()}); });
        t1.join();
        t2.join();
        const bool did1 = r1.out != lock_message;
        const bool did2 = r2.out != lock_message;
        EXPECT_TRUE(did1 || did2);
        EXPECT_TRUE(read_file(diary) == (did1 ? m1.kept : first));
        EXPECT_TRUE(read_file(other_c / "SYSTEM" / "DIARY.DRY") == (did2 ? m2.kept : second));
        file_map one_then_two = did1 ? final_archives(m1, {}) : file_map{};
        if (did2) one_then_two = final_archives(m2, one_then_two);
        file_map two_then_one = did2 ? final_archives(m2, {}) : file_map{};
        if (did1) two_then_one = final_archives(m1, two_then_one);
        const file_map got = files_under(drive_a);
        EXPECT_TRUE(got == one_then_two || got == two_then_one) << "each diary's lines archived once";

        // Only the diary shared.
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        fs::create_directories(other_a);
        write_file(diary, first);
        std::thread t3([&] { r1 = quiet_run("1"); });
        std::thread t4([&] { r2 = quiet_run("2", {"VANTEL_DRIVE_A=" + other_a.string()}); });
        t3.join();
        t4.join();
        EXPECT_TRUE(read_file(diary) == m1.kept);
        const file_map a1 = files_under(drive_a);
        const file_map a2 = files_under(other_a);
        EXPECT_TRUE((a1 == final_archives(m1, {}) && a2.empty()) || (a2 == final_archives(m1, {}) && a1.empty()))
            << "the diary's months archived once, on one drive A:";
    }
}

TEST_F(OtherHandsTest, DiaryWrittenDuringTheRunIsNeverReplaced) {
    if (!have_tool("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string bytes =
        crlf(date_line(3, months_back(2)) + "old month\n" + date_line(4, months_back(0)) + "this month\n");
    write_file(diary, bytes);
    const file_map a_before = {{"OTHER.TXT", "unrelated"}};
    write_file(drive_a / "OTHER.TXT", "unrelated");
    // Held at its first fsync, after it opened the diary and before its
    // commit, while the diary application appends an entry.
    run_result r;
    std::thread t([&] {
        r = quiet_run("held", {}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=fsync:delay_enter=1500000:when=1"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string entry = "written while vantel ran\r\n";
    {
        std::ofstream out(diary, std::ios::app | std::ios::binary);
        out << entry;
    }
    t.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("vantel:ERROR - c:\\system\\diary.dry changed during the run; nothing was archived\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files_under(drive_a), a_before) << "drive A: as the run found it";
    EXPECT_EQ(read_file(diary), bytes + entry) << "the new entry kept";
    EXPECT_EQ(files_under(drive_c).size(), 1u) << "no new diary left beside it";
}

TEST_F(OtherHandsTest, LinkedDiaryStaysLinked) {
    const fs::path real = root / "diaries" / "diary.dry";
    const std::string bytes = archived_and_kept();
    write_file(real, bytes);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(diary);
    fs::create_symlink(real, diary);
    const run_result r = quiet_run("link");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(diary)) << "the link kept";
    EXPECT_EQ(fs::read_symlink(diary), real);
    EXPECT_EQ(read_file(real), crlf(date_line(4, months_back(0)) + "kept\n")) << "its file replaced, nothing doubled";
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(files_under(root / "diaries").size(), 1u) << "nothing left beside the file";
    EXPECT_EQ(files_under(drive_a).size(), 1u);
}

TEST_F(OtherHandsTest, OwnersStayWhenRootRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string bytes = archived_and_kept();
    write_file(diary, bytes);
    ASSERT_EQ(::chown(diary.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(diary.c_str(), 0600), 0);
    ASSERT_EQ(::chown(drive_a.c_str(), 1000, 1000), 0);
    const run_result r = quiet_run("root");
    EXPECT_EQ(r.status, 0) << r.out;
    struct ::stat st;
    ASSERT_EQ(::stat(diary.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const file_map archives = files_under(drive_a);
    ASSERT_EQ(archives.size(), 1u);
    ASSERT_EQ(::stat((drive_a / archives.begin()->first).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u) << "the archive belongs to drive A:'s owner";
    EXPECT_EQ(st.st_gid, 1000u);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "no more open than the diary";
}

// An account that runs on a diary of its own makes files of its own. (One
// that could not give the new diary the diary's owner is refused: see the
// refusal table.)
TEST_F(OtherHandsTest, AnAccountOtherThanRootKeepsItsOwnDiarysOwner) {
    if (::geteuid() != 0 || !have_tool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    const std::string bytes = archived_and_kept();
    write_file(diary, bytes);
    ASSERT_EQ(::chown(diary.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(diary.c_str(), 0600), 0);
    for (const auto& dir : {root, drive_a, drive_c, drive_c / "SYSTEM"}) ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const run_result own = quiet_run("own", {}, {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    struct ::stat st;
    ASSERT_EQ(::stat(diary.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(
        same_files(files_under(drive_c), {{"SYSTEM/DIARY.DRY", crlf(date_line(4, months_back(0)) + "kept\n")}}));
}

TEST_F(OtherHandsTest, NoFileIsMoreOpenThanTheDiaryWhileItIsWritten) {
    if (!have_tool("strace")) GTEST_SKIP() << "strace is not installed";
    std::string text;
    for (int back = 3; back >= 0; --back) {
        text += date_line(2, months_back(back));
        for (int i = 0; i < 4000; ++i) text += "entry " + std::to_string(i) + "\n";
    }
    write_file(diary, crlf(text));
    ::chmod(diary.c_str(), 0600);
    std::atomic<bool> done{false};
    std::map<std::string, unsigned> widest;
    std::thread watch([&] {
        while (!done) {
            for (const auto& dir : {drive_a, drive_c / "SYSTEM"}) {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(dir, ec)) {
                    struct ::stat st;
                    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                        widest[e.path().filename().string()] |= st.st_mode & 0777;
                }
            }
        }
    });
    // Every write slowed, so that each file is seen while it is written.
    const run_result r = quiet_run("modes", {}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=write:delay_enter=3000"});
    done = true;
    watch.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GE(widest.size(), 5u) << "archives, the journal, the temporary and the new diary were seen";
    for (const auto& [name, mode] : widest) EXPECT_EQ(mode & 0077, 0u) << name << " was open to others";
    EXPECT_TRUE(widest.count("VANTEL.JNL") && widest.count("NDIARY.TMP") && widest.count("VANTEL.NEW"));
}

// A file of the user's under the name of the probe of the diary's folder
// (which makes a file without a name) stays.
TEST_F(OtherHandsTest, UsersFileAtTheProbesNameStays) {
    const std::string bytes = crlf(date_line(4, months_back(0)) + "kept\n");
    write_file(diary, bytes);
    write_file(drive_c / "SYSTEM" / "VANTEL.$$$", "the user's own");
    const run_result r = quiet_run("probe");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(drive_c / "SYSTEM" / "VANTEL.$$$"), "the user's own");
    EXPECT_EQ(files_under(drive_c).size(), 2u);
}

}  // namespace
