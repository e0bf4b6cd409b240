// Drive letters onto folders, and names found whatever their case.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "platform/dos.h"
#include "tests/scratch.h"

namespace {

using vantel_test::ScratchTest;
using vantel_test::files_under;
using vantel_test::read_file;
using vantel_test::write_file;
namespace fs = std::filesystem;

class DriveTest : public ScratchTest {};

std::string host(const char* dos_path, bool for_create = false) {
    char out[PATH_MAX];
    return dos::host_path(dos_path, for_create, out, sizeof out) ? std::string(out) : std::string("<none>");
}

// The same file as `want`: on a host whose names ignore case, the name as
// given serves as well as the one on the disk.
::testing::AssertionResult names(const std::string& got, const fs::path& want) {
    std::error_code ec;
    if (fs::path(got).lexically_normal() == want.lexically_normal() ||
        (!vantel_test::posix_host() && fs::equivalent(got, want, ec)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " is not " << want.string();
}

TEST_F(DriveTest, DriveVariableNamesTheFolderAndEitherSeparatorWorks) {
    write_file(drive_c / "SYSTEM" / "DIARY.DRY", "x");
    const fs::path want = drive_c / "SYSTEM" / "DIARY.DRY";
    EXPECT_TRUE(names(host("c:\\system\\diary.dry"), want));
    EXPECT_TRUE(names(host("C:/SYSTEM/DIARY.DRY"), want));
    EXPECT_TRUE(names(host("\\system\\diary.dry"), want)) << "no drive letter means C:";
    write_file(drive_a / "JAN92.DRY", "x");
    EXPECT_TRUE(names(host("a:JAN92.DRY"), drive_a / "JAN92.DRY")) << "no separator starts at the root";
}

TEST_F(DriveTest, CaseOfEachComponentDoesNotMatter) {
    fs::remove_all(drive_c / "SYSTEM");
    write_file(drive_c / "System" / "diary.Dry", "x");
    EXPECT_TRUE(names(host("c:\\SYSTEM\\DIARY.DRY"), drive_c / "System" / "diary.Dry"));
    EXPECT_TRUE(names(host("c:\\system\\diary.dry"), drive_c / "System" / "diary.Dry"));
}

TEST_F(DriveTest, NewFileGetsAnUpperCaseNameAndNeverADuplicateByCase) {
    dos::stream* fp = dos::fopen("a:new.dry", "w");
    ASSERT_NE(fp, nullptr);
    dos::fputs("one\n", fp);
    ASSERT_EQ(dos::fclose(fp), 0);
    EXPECT_TRUE(fs::exists(drive_a / "NEW.DRY"));

    write_file(drive_a / "old.dry", "before");
    fp = dos::fopen("a:OLD.DRY", "w");
    ASSERT_NE(fp, nullptr);
    dos::fputs("after", fp);
    ASSERT_EQ(dos::fclose(fp), 0);
    const auto files = files_under(drive_a);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("old.dry"), "after");
}

TEST_F(DriveTest, MissingFoldersAndInvalidDrivesGiveNothing) {
    EXPECT_EQ(host("c:\\nowhere\\diary.dry", true), "<none>");
    EXPECT_EQ(host("a:missing.dry"), "<none>");
    EXPECT_TRUE(names(host("a:missing.dry", true), drive_a / "MISSING.DRY"));
    vantel_test::set_env("VANTEL_DRIVE_A", (root / "gone").string().c_str());
    EXPECT_EQ(dos::fopen("a:x.dry", "w"), nullptr);
    EXPECT_EQ(dos::access("a:", 0), -1);
}

TEST_F(DriveTest, ParentNeverLeavesTheDrive) {
    write_file(root / "outside.txt", "secret");
    EXPECT_EQ(host("a:..\\..\\outside.txt"), "<none>");
    EXPECT_TRUE(names(host("c:\\system\\..\\system\\..\\..\\SYSTEM", false), drive_c / "SYSTEM"));
}

TEST_F(DriveTest, WithoutVariableTheFolderInTheCurrentDirectoryServes) {
    if (!vantel_test::posix_host()) GTEST_SKIP() << "elsewhere, a drive without a variable is the real one";
    const fs::path before = fs::current_path();
    fs::create_directories(root / "work" / "a");
    fs::create_directories(root / "work" / "C");
    fs::current_path(root / "work");
    vantel_test::unset_env("VANTEL_DRIVE_A");
    vantel_test::set_env("VANTEL_DRIVE_C", "");
    EXPECT_EQ(host("a:x", true), "a/X");
    EXPECT_EQ(host("c:x", true), "C/X");
    EXPECT_EQ(host("b:x", true), "<none>");
    fs::current_path(before);
}

// What identify says of a path, as a word.
std::string kind_of(const std::string& dos_path) {
    dos::file_id id;
    dos::identify(dos_path.c_str(), &id);
    switch (id.kind) {
        case dos::file_kind::missing: return "missing";
        case dos::file_kind::regular: return "regular";
        case dos::file_kind::folder: return "folder";
        case dos::file_kind::link: return "link";
        case dos::file_kind::other: return "other";
        case dos::file_kind::unknown: return "unknown";
    }
    return "?";
}

TEST_F(DriveTest, NoSuchEntryIsToldApartFromOneThatCannotBeLookedAt) {
    write_file(drive_a / "FILE.DRY", "x");
    struct look_case {
        const char* name;
        std::string path;
        std::string kind;
    };
    std::vector<look_case> cases = {
        {"no such file", "a:none.dry", "missing"},
        {"no such folder on the way", "a:nowhere\\x.dry", "missing"},
        {"a file on the way", "a:file.dry\\x.dry", "missing"},
        {"an invalid drive", "q:x.dry", "missing"},
        {"a name longer than any host takes", "a:" + std::string(300, 'n'), "unknown"},
        {"a folder on the way with a name longer than any host takes", "a:" + std::string(300, 'n') + "\\x", "unknown"},
    };
    if (vantel_test::posix_host()) {
        fs::create_directory_symlink("LOOP", drive_a / "LOOP");
        vantel_test::set_env("VANTEL_DRIVE_B", (drive_a / "LOOP").string().c_str());
        cases.push_back({"a loop of links on the way", "a:loop\\x.dry", "unknown"});
        cases.push_back({"a loop of links on the way, named in another case", "a:Loop\\X.DRY", "unknown"});
        cases.push_back({"a drive whose folder is a loop of links", "b:x.dry", "unknown"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* path = c.path.c_str();
        EXPECT_EQ(kind_of(path), c.kind);
        // The calls that answer -1 keep doing so; the end-mark scan, which
        // answers 0 for a missing file, fails for one it cannot look at.
        EXPECT_EQ(dos::access(path, 0), -1);
        EXPECT_EQ(dos::file_size(path), -1);
        dos::end_mark em;
        EXPECT_EQ(dos::scan_end_mark(path, &em), c.kind == "missing" ? 0 : -1);
        EXPECT_EQ(host(path), "<none>");
        if (c.kind == "unknown") {
            EXPECT_EQ(host(path, true), "<none>") << "nothing is created where the host cannot look";
            EXPECT_EQ(dos::fopen(path, "w"), nullptr);
        }
    }
    const auto entries = std::distance(fs::directory_iterator(drive_a), fs::directory_iterator());
    EXPECT_EQ(entries, vantel_test::posix_host() ? 2 : 1) << "the file and the loop, and nothing new";
    if (vantel_test::posix_host()) {
        EXPECT_EQ(kind_of("a:loop"), "link") << "the loop itself is there";
    }
}

TEST_F(DriveTest, FolderThatCannotBeListedOrSearchedIsNotMissing) {
    if (!vantel_test::posix_host()) GTEST_SKIP() << "needs POSIX permission bits";
    // Permission bits do not bind root: the looks are made by user 1000.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::perms search_only = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                  fs::perms::others_exec | fs::perms::group_write | fs::perms::others_write;
    const fs::perms list_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::create_directories(drive_a / "OPEN");
    fs::create_directories(drive_a / "UNLISTED");
    fs::create_directories(drive_a / "UNSEARCHABLE");
    fs::permissions(drive_a / "UNLISTED", search_only);
    fs::permissions(drive_a / "UNSEARCHABLE", list_only);
    EXPECT_EXIT(
        {
            if (!vantel_test::drop_root()) std::_Exit(2);
            char path[PATH_MAX];
            const bool made = dos::fopen("a:unlisted\\new.dry", "w") != nullptr;
            std::fprintf(stderr, "open:%s unlisted:%s unsearchable:%s create:%s create-in-open:%s",
                         kind_of("a:open\\x").c_str(), kind_of("a:unlisted\\x").c_str(),
                         kind_of("a:unsearchable\\x").c_str(), made ? "made" : "refused",
                         dos::host_path("a:open\\new.dry", true, path, sizeof path) ? "mapped" : "refused");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "open:missing unlisted:unknown unsearchable:unknown create:refused create-in-open:mapped");
    for (const char* folder : {"UNLISTED", "UNSEARCHABLE"}) fs::permissions(drive_a / folder, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(drive_a / "UNLISTED" / "NEW.DRY"));
}

// The drive "@:" is bound once for the whole process: each case runs in a
// process of its own.
TEST_F(DriveTest, LinkDriveIsBoundOnceAndKeepsItsMeaning) {
    const fs::path one = root / "one";
    const fs::path two = root / "two";
    write_file(one / "F.DRY", "one");
    write_file(two / "F.DRY", "two");
    auto reads = [](const char* dos_path) {
        dos::stream* fp = dos::fopen(dos_path, "r");
        if (fp == nullptr) return std::string("<none>");
        char buf[16] = "";
        const bool got = dos::fgets(buf, sizeof buf, fp) != nullptr;
        dos::fclose(fp);
        return got ? std::string(buf) : std::string("<empty>");
    };
    EXPECT_EXIT(
        {
            const std::string before = kind_of("@:f.dry");
            const int first = dos::bind_link_drive(one.string().c_str());
            const int again = dos::bind_link_drive((one.string() + "/").c_str());
            const int other = dos::bind_link_drive(two.string().c_str());
            std::fprintf(stderr, "before:%s first:%d again:%d other:%d reads:%s", before.c_str(), first, again, other,
                         reads("@:f.dry").c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "before:missing first:0 again:0 other:-1 reads:one");
    if (!vantel_test::posix_host()) return;
    // follow_link binds it the first time, and fails where it would bind it
    // elsewhere.
    fs::create_symlink(one / "F.DRY", drive_c / "SYSTEM" / "ONE.DRY");
    fs::create_symlink(two / "F.DRY", drive_c / "SYSTEM" / "TWO.DRY");
    fs::create_symlink(one / "F.DRY", drive_c / "SYSTEM" / "ALSO.DRY");
    EXPECT_EXIT(
        {
            char out[PATH_MAX] = "";
            const bool first = dos::follow_link("c:\\system\\one.dry", out, sizeof out);
            const std::string named = out;
            const bool same = dos::follow_link("c:\\system\\also.dry", out, sizeof out);
            const bool other = dos::follow_link("c:\\system\\two.dry", out, sizeof out);
            std::fprintf(stderr, "first:%d %s same:%d other:%d reads:%s", first, named.c_str(), same, other,
                         reads("@:f.dry").c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "first:1 @:F.DRY same:1 other:0 reads:one");
}

}  // namespace
