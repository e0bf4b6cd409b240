// What vantel writes, read back in a real DOS: DOSBox, headless, with the
// test's drive folders mounted. DOS writes the diaries and an earlier run's
// archives with ECHO; vantel runs on the host, on one pair of drives that it
// takes from the very configuration file that DOSBox mounts them from
// (--dosbox=), on the others through VANTEL_DRIVE_A and VANTEL_DRIVE_C; DOS
// then lists drive A: with DIR and shows every archive and the diary with
// TYPE, and the test compares what DOS shows with what each file must hold.
#include <set>
#include <sstream>
#include <string>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

// One pair of drives for vantel, mounted in DOS under two letters of their own.
struct drive_pair {
    std::string name;
    char c_letter;  // the pair's C: in DOS
    char a_letter;  // the pair's A: in DOS
    fs::path c;
    fs::path a;
    std::string diary_dos;  // the diary's path on its DOS letter
    // Mounted as C: and A: by lines that vantel reads too: "~" for the
    // scratch folder (HOME), upper case, a floppy's options.
    bool from_dosbox_config = false;
};

class DosInteropTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!have_tool("dosbox")) GTEST_SKIP() << "dosbox is not installed";
        if (libfaketime().empty()) GTEST_SKIP() << skip_reason::no_libfaketime;
        capture = root / "capture";
        fs::create_directories(capture);
    }

    // Runs DOS once with every pair's drives and the capture folder (K:)
    // mounted, `commands` in its autoexec, then exits.
    void run_dos(const std::vector<drive_pair>& pairs, const std::vector<std::string>& commands) {
        std::ostringstream conf;
        conf << "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\n";
        for (const auto& p : pairs) {
            if (p.from_dosbox_config) {
                conf << "MOUNT " << p.c_letter << " ~/" << p.c.lexically_relative(root).string() << "\n";
                conf << "mount " << p.a_letter << " \"~/" << p.a.lexically_relative(root).string()
                     << "\" -t floppy -label DIARY\n";
                continue;
            }
            conf << "mount " << p.c_letter << " \"" << p.c.string() << "\"\n";
            conf << "mount " << p.a_letter << " \"" << p.a.string() << "\"\n";
        }
        conf << "mount k \"" << capture.string() << "\"\n";
        for (const auto& c : commands) conf << c << "\n";
        conf << "exit\n";
        write_file(root / "dos.conf", conf.str());
        const run_result r = run({"timeout", "120", "dosbox", "-conf", (root / "dos.conf").string(), "-noconsole"},
                                 root, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + root.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // The names DIR shows for the files of `letter`, from its capture.
    std::vector<std::string> dir_names(const std::string& capture_name) {
        std::vector<std::string> names;
        std::istringstream in(read_file(capture / capture_name));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string base;
            std::string ext;
            words >> base >> ext;
            if (ext == "DRY") names.push_back(base + "." + ext);
        }
        return names;
    }

    fs::path capture;
};

std::string echo_lines(char letter, const std::string& path, const std::string& text) {
    std::string commands;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) commands += "echo " + line + ">> " + letter + ":" + path + "\n";
    return commands;
}

std::vector<std::string> split_commands(const std::string& commands) {
    std::vector<std::string> out;
    std::istringstream in(commands);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The name that DOS gives a host file: a base of more than eight characters
// is cut to six and "~1".
std::string dos_name(const std::string& host) {
    const std::size_t dot = host.find('.');
    return dot > 8 ? host.substr(0, 6) + "~1" + host.substr(dot) : host;
}

// The host name of the file that DOS shows as `shown`.
std::string host_name(const file_map& files, const std::string& shown) {
    for (const auto& [name, bytes] : files)
        if (dos_name(name) == shown) return name;
    return shown;
}

// What a DOS program sees of a file: its bytes up to the first Ctrl-Z.
std::string seen_in_dos(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1a')); }

TEST_F(DosInteropTest, DosReadsWhatVantelWrites) {
    std::vector<drive_pair> pairs = {
        {"typical", 'C', 'A', root / "c1", root / "a1", "\\SYSTEM\\DIARY.DRY", true},
        {"earlier archives", 'E', 'F', root / "c2", root / "a2", "\\SYSTEM\\DIARY.DRY"},
        {"lower-case names", 'G', 'H', root / "c3", root / "a3", "\\system\\diary.dry"},
        {"months out of range", 'I', 'J', root / "c4", root / "a4", "\\SYSTEM\\DIARY.DRY"},
    };
    for (const auto& p : pairs) {
        fs::create_directories(p.a);
        fs::create_directories(p.c / (p.name == "lower-case names" ? "system" : "SYSTEM"));
    }
    write_file(root / "c3" / "system" / "diary.dry", "");  // DOS appends to the lower-case file
    const std::string diaries[] = {
        "Fr 01/11/91\nNovember entry\nWe 01/01/92\nJanuary entry\nTu 05/05/92\nMay entry\nMo 01/06/92\nJune entry\n",
        "Mo 02/03/92\nMarch entry, archived this run\nTu 05/05/92\nMay entry, archived this run\nMo 01/06/92\nJune stays\n",
        "Tu 05/05/92\nmay in lower case\nMo 01/06/92\njune in lower case\n",
        "Tu 16/15/91\nmonth fifteen\nTu 16/00/92\nmonth zero\nTu 16/-3/91\nmonth minus three\n"
        "ab/100/-199\nmonth one hundred\nMo 01/06/92\njune\n",
    };
    std::string dos_before;
    for (std::size_t i = 0; i < pairs.size(); ++i) dos_before += echo_lines(pairs[i].c_letter, pairs[i].diary_dos, diaries[i]);
    dos_before += echo_lines('F', "\\MAR92.DRY", "Mo 02/03/92\nMarch entry from an earlier run\n");
    dos_before += echo_lines('F', "\\MAY92.DRY", "Fr 01/05/92\nMay entry from an earlier run\n");
    run_dos(pairs, split_commands(dos_before));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const fs::path diary_file = pairs[i].c / (i == 2 ? "system/diary.dry" : "SYSTEM/DIARY.DRY");
        ASSERT_EQ(escaped(read_file(diary_file)), escaped(crlf(diaries[i]))) << "DOS wrote CR LF lines";
    }

    // On the host: an end mark after one earlier archive, the last line end
    // taken off the other, as DOS editors leave them.
    const std::string mar_before = read_file(root / "a2" / "MAR92.DRY") + "\x1a";
    write_file(root / "a2" / "MAR92.DRY", mar_before);
    std::string may_before = read_file(root / "a2" / "MAY92.DRY");
    may_before.resize(may_before.size() - 2);
    write_file(root / "a2" / "MAY92.DRY", may_before);

    const fs::path conf = root / "dos.conf";
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        std::vector<std::string> env = dated("1992-06-15");
        std::vector<std::string> argv = {vantel_binary(), "-q"};
        if (p.from_dosbox_config) {
            // The file that DOSBox was started with: its drives, found.
            env.insert(env.end(), {"HOME=" + root.string(), "VANTEL_DRIVE_A", "VANTEL_DRIVE_C"});
            argv.push_back("--dosbox=" + conf.string());
            const std::string config = read_file(conf);
            const run_result preview = run({vantel_binary(), "-n", "--dosbox=" + conf.string()}, root, env);
            EXPECT_NE(preview.out.find("  A: is " + p.a.string() + "\n     from " + conf.string() + ", line "),
                      std::string::npos)
                << preview.out << config;
            EXPECT_NE(preview.out.find("  C: is " + p.c.string() + "\n     from " + conf.string() + ", line "),
                      std::string::npos)
                << preview.out << config;
        } else {
            env.push_back("VANTEL_DRIVE_A=" + p.a.string());
            env.push_back("VANTEL_DRIVE_C=" + p.c.string());
        }
        const run_result r = run(argv, root, env);
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // What each file must hold now.
    std::map<std::string, file_map> want;  // pair name -> DOS name on A: -> bytes
    want["typical"] = {{"NOV91.DRY", crlf("Fr 01/11/91\nNovember entry\n")},
                       {"JAN92.DRY", crlf("We 01/01/92\nJanuary entry\n")},
                       {"MAY92.DRY", crlf("Tu 05/05/92\nMay entry\n")}};
    want["earlier archives"] = {
        {"MAR92.DRY", crlf("Mo 02/03/92\nMarch entry from an earlier run\nMo 02/03/92\nMarch entry, archived this run\n") + "\x1a"},
        {"MAY92.DRY", crlf("Fr 01/05/92\nMay entry from an earlier run\nTu 05/05/92\nMay entry, archived this run\n")}};
    want["lower-case names"] = {{"MAY92.DRY", crlf("Tu 05/05/92\nmay in lower case\n")}};
    want["months out of range"] = {{"M15Y91.DRY", crlf("Tu 16/15/91\nmonth fifteen\n")},
                                   {"M0Y92.DRY", crlf("Tu 16/00/92\nmonth zero\n")},
                                   {"M-3Y91.DRY", crlf("Tu 16/-3/91\nmonth minus three\n")},
                                   {"M100Y-199.DRY", crlf("ab/100/-199\nmonth one hundred\n")}};
    const std::string kept[] = {crlf("Mo 01/06/92\nJune entry\n"), crlf("Mo 01/06/92\nJune stays\n"),
                                crlf("Mo 01/06/92\njune in lower case\n"), crlf("Mo 01/06/92\njune\n")};

    // DOS lists each drive A:, then shows each file under the name DIR gave.
    std::vector<std::string> listing;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        listing.push_back(std::string("dir ") + pairs[i].a_letter + ":\\ > k:\\dir" + std::to_string(i) + ".txt");
    run_dos(pairs, listing);
    std::vector<std::string> typing;
    std::map<std::string, std::pair<std::size_t, std::string>> captures;  // capture -> pair, DOS name
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::vector<std::string> names = dir_names("DIR" + std::to_string(i) + ".TXT");
        std::set<std::string> shown(names.begin(), names.end());
        std::set<std::string> expected;
        for (const auto& [name, bytes] : want[pairs[i].name]) expected.insert(dos_name(name));
        EXPECT_EQ(shown, expected) << pairs[i].name << ": DIR shows exactly the archives";
        for (std::size_t k = 0; k < names.size(); ++k) {
            char cap[48];
            std::snprintf(cap, sizeof cap, "T%zu_%zu.TXT", i, k);
            typing.push_back(std::string("type ") + pairs[i].a_letter + ":\\" + names[k] + " > k:\\" + std::string(cap));
            captures[cap] = {i, host_name(want[pairs[i].name], names[k])};
        }
        const std::string cap = std::string("D") + std::to_string(i) + ".TXT";
        typing.push_back(std::string("type ") + pairs[i].c_letter + ":" + pairs[i].diary_dos + " > k:\\" + cap);
        captures[cap] = {i, ""};
    }
    run_dos(pairs, typing);

    for (const auto& [cap, where] : captures) {
        const drive_pair& p = pairs[where.first];
        SCOPED_TRACE(p.name + ": " + (where.second.empty() ? "the diary" : where.second));
        const std::string shown = read_file(capture / cap);
        if (where.second.empty()) {
            EXPECT_EQ(escaped(shown), escaped(kept[where.first])) << "TYPE shows the diary's kept lines";
            continue;
        }
        const std::string& bytes = want[p.name][where.second];
        EXPECT_EQ(escaped(shown), escaped(seen_in_dos(bytes))) << "TYPE shows every line of the archive";
        EXPECT_EQ(shown.find('\x1a'), std::string::npos);
    }
    // And on the host, byte for byte, end marks included.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (const auto& [name, bytes] : want[pairs[i].name]) {
            EXPECT_EQ(escaped(read_file(pairs[i].a / name)), escaped(bytes)) << pairs[i].name << " " << name;
        }
    }
    EXPECT_EQ(read_file(root / "c3" / "system" / "diary.dry"), kept[2]) << "the lower-case diary kept its name";
    EXPECT_FALSE(fs::exists(root / "c3" / "system" / "DIARY.DRY"));
}

}  // namespace
