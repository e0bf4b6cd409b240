// The daily timer's side of a run: the run log (a line for each run that
// reaches its checks), the refusal of a drive variable with a "~" that
// nothing expanded, the units as systemd reads them, and the script that
// the failure unit starts.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

class TimerTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
        if (testing_windows_build()) GTEST_SKIP() << "the Windows build keeps no run log";
        state = root.string() + "-state";
        log = fs::path(state) / "vantel" / "vantel.log";
    }

    run_result vantel(const std::vector<std::string>& args, const std::vector<std::string>& wrap = {}) {
        return run_vantel_on("1992-06-15", root, args, wrap);
    }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string state;
    fs::path log;
};

// "ISO-time status=N months=M first-message-line", the time of the run's
// own clock.
TEST_F(TimerTest, EachRunThatReachesItsChecksLeavesALine) {
    write_file(diary, crlf("Tu 05/05/92\nspring\nMo 01/06/92\njune\n"));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* line;  // after the time; nullptr: no line
    } runs[] = {
        {"a good run", {"-q"}, "status=0 months=1 Creating a:MAY92.DRY"},
        {"nothing to archive", {"-q"}, "status=0 months=0 Updating DIARY.DRY"},
        {"a preview", {"-n"}, nullptr},
        {"--help", {"--help"}, nullptr},
        {"--version", {"--version"}, nullptr},
        {"a usage error", {"-x"}, nullptr},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        const std::size_t before = log_lines().size();
        const run_result got = vantel(r.args);
        const auto lines = log_lines();
        if (r.line == nullptr) {
            EXPECT_EQ(lines.size(), before);
            continue;
        }
        ASSERT_EQ(lines.size(), before + 1) << got.out << got.err;
        EXPECT_EQ(lines.back().substr(0, 18), "1992-06-15T12:00:0") << lines.back();
        EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), r.line);
    }
    struct ::stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the account's own";

    // A refused run and one that fails midway: their error's line.
    write_file(diary, crlf("junk before any date\n"));
    EXPECT_EQ(vantel({"-q"}).status, 1);
    EXPECT_EQ(log_lines().back().substr(log_lines().back().find(' ') + 1),
              "status=1 months=0 vantel:ERROR - diary.dry is corrupt!");
    write_file(diary, crlf("Tu 05/05/92\nspring\nMo 01/06/92\njune\n"));
    fs::remove(drive_a / "MAY92.DRY");
    fs::create_directories(drive_a / "MAY92.DRY");
    EXPECT_EQ(vantel({"-q"}).status, 1);
    const std::string failed = log_lines().back();
    EXPECT_EQ(failed.substr(failed.find(' ') + 1, 18), "status=1 months=1 ") << failed;
    EXPECT_NE(failed.find("vantel:ERROR - can't open a:MAY92.DRY"), std::string::npos) << failed;
}

// A log that cannot be written is warned of on standard error; the run's
// status and its output stay as they are.
TEST_F(TimerTest, ALogThatCannotBeWrittenChangesNoStatus) {
    write_file(diary, crlf("Tu 05/05/92\nspring\nMo 01/06/92\njune\n"));
    fs::remove_all(state);
    write_file(state, "a file where the state folder would be\n");
    const run_result r = vantel({"-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n");
    EXPECT_EQ(r.err.rfind("vantel: warning: can't write the run log: ", 0), 0u) << r.err;
    fs::remove(state);
}

// A "~" that systemd's environment file (or quotes) left as it is.
TEST_F(TimerTest, ADriveVariableWithATildeIsRefused) {
    write_file(diary, crlf("Tu 05/05/92\nspring\nMo 01/06/92\njune\n"));
    const file_map before = both_drives();
    for (const char* var : {"VANTEL_DRIVE_A", "VANTEL_DRIVE_C"}) {
        SCOPED_TRACE(var);
        for (const char* mode : {"-q", "-n"}) {
            std::vector<std::string> env = dated("1992-06-15");
            env.push_back(std::string(var) + "=~/floppy");
            const run_result r = run({vantel_binary(), mode}, root, env);
            EXPECT_EQ(r.status, 1);
            // An error, in a preview too: on standard error, and a line of
            // its own there (no host path: the variable names none).
            EXPECT_EQ(r.err, std::string("vantel:ERROR - ") + var +
                                 " begins with ~, which is not expanded there (a systemd environment file or "
                                 "quotes keep it as it is): give the folder's whole path\n");
            EXPECT_EQ(r.out.find("vantel:ERROR"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(both_drives(), before);
}

// The units as systemd's user manager loads them (the program's path put in
// as installing does), and the failure unit's script, with a notify-send of
// the test's own that records what it is given.
TEST_F(TimerTest, TheUnitsLoadAndTheFailureScriptTells) {
    const fs::path dist = fs::path(VANTEL_SOURCE_DIR) / "dist";
    const fs::path units = root / "units";
    fs::create_directories(units);
    const fs::path script = dist / "vantel-failed";
    const auto configure = [&](const char* name) {
        std::ifstream in(dist / (std::string(name) + ".in"));
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"@VANTEL_BINDIR@", fs::path(vantel_binary()).parent_path().string()},
                                         {"@VANTEL_LIBEXECDIR@", dist.string()}})
            for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key))
                s.replace(at, key.size(), value);
        write_file(units / name, s);
    };
    configure("vantel.service");
    configure("vantel-failed.service");
    fs::copy_file(dist / "vantel.timer", units / "vantel.timer");
    const std::string timer = read_file(units / "vantel.timer");
    for (const char* line : {"OnCalendar=daily\n", "RandomizedDelaySec=1h\n", "Persistent=true\n"})
        EXPECT_NE(timer.find(line), std::string::npos) << line;
    const std::string service = read_file(units / "vantel.service");
    for (const char* line : {"SuccessExitStatus=75\n", "OnFailure=vantel-failed.service\n", "TimeoutStartSec=30min\n"})
        EXPECT_NE(service.find(line), std::string::npos) << line;
    if (have_tool("systemd-analyze")) {
        const fs::path runtime = root / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        // (The manual page is the package's: its check is the package test's.)
        const run_result verify = run({"systemd-analyze", "--user", "verify", "--man=no", (units / "vantel.timer").string(),
                                       (units / "vantel.service").string(), (units / "vantel-failed.service").string()},
                                      root, {"XDG_RUNTIME_DIR=" + runtime.string()});
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    }

    // The script: the failed run's line, in the journal (its output) and
    // on the desktop where a session bus is.
    fs::create_directories(log.parent_path());
    write_file(log, "1992-06-01T00:10:00+0000 status=0 months=1 Creating a:MAY92.DRY\n"
                    "1992-06-02T00:20:00+0000 status=1 months=0 vantel:ERROR - diary.dry is corrupt!\n");
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    const fs::path said = root / "notify-send.args";
    write_file(bin / "notify-send", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + said.string() + "\n");
    fs::permissions(bin / "notify-send", fs::perms::owner_all);
    const std::string path = bin.string() + ":/usr/bin:/bin";
    run_result r = run({"sh", script.string()}, root,
                       {"PATH=" + path, "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus", "XDG_STATE_HOME=" + state});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vantel: the run failed: 1992-06-02T00:20:00+0000 status=1 months=0 vantel:ERROR - diary.dry "
                     "is corrupt!\n");
    EXPECT_EQ(read_file(said), "--app-name=vantel\nvantel: the diary was not archived\n1992-06-02T00:20:00+0000 "
                               "status=1 months=0 vantel:ERROR - diary.dry is corrupt!\n");
    // No session bus: the journal alone.
    fs::remove(said);
    r = run({"sh", script.string()}, root,
            {"PATH=" + path, "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + (root / "none").string(),
             "XDG_STATE_HOME=" + state});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(said)) << "notify-send called without a session bus";
}

}  // namespace
