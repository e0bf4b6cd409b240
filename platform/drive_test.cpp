// Drive letters onto folders, and names found whatever their case.
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/seams.h"
#include "tests/scratch.h"

namespace {

using vantel_test::ScratchTest;
using vantel_test::file_map;
using vantel_test::files_under;
using vantel_test::read_file;
using vantel_test::write_file;
namespace fs = std::filesystem;

// Adds nothing to ScratchTest; the tests take root, drive_a and drive_c from it, and ListingTest
// derives from this class to count folder listings as well.
class DriveTest : public ScratchTest {};

std::string host(const char* dos_path, bool for_create = false) {
    char out[PATH_MAX];
    return dos::host_path(dos_path, for_create, out, sizeof out) ? std::string(out) : std::string("<none>");
}

// The same file as `want`: on a host whose names ignore case, the name as
// given serves as well as the one on the disk.
::testing::AssertionResult names(const std::string& got, const fs::path& want) {
    std::error_code ec;
    // On a POSIX host the spelling itself must agree, so a name returned in the wrong case fails
    // there. Normalising first only evens out things like doubled separators.
    if (fs::path(got).lexically_normal() == want.lexically_normal() ||
        (!vantel_test::posix_host() && fs::equivalent(got, want, ec)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " is not " << want.string();
}

// "<stem><i><tail>": the names of a folder's many files.
std::string numbered(const char* stem, int i, const char* tail = "") {
    // A stem and tail that do not fit 63 characters with the number would be cut short by
    // snprintf, and two numbers could then give one name; the stems and tails used here are a few
    // characters long.
    char name[64];
    std::snprintf(name, sizeof name, "%s%d%s", stem, i, tail);
    return name;
}

TEST_F(DriveTest, DriveVariableNamesTheFolderAndEitherSeparatorWorks) {
    write_file(drive_c / "SYSTEM" / "DIARY.DRY", "x");
    const fs::path want = drive_c / "SYSTEM" / "DIARY.DRY";
    EXPECT_TRUE(names(host("c:\\system\\diary.dry"), want));
    EXPECT_TRUE(names(host("C:/SYSTEM/DIARY.DRY"), want));
    EXPECT_TRUE(names(host("\\system\\diary.dry"), want)) << "no drive letter means C:";
    // map_path keeps no current folder for a drive: it steps over the two characters "a:" and
    // appends what follows to the drive's root, so "a:JAN92.DRY" and "a:\JAN92.DRY" mean the same
    // file.
    write_file(drive_a / "JAN92.DRY", "x");
    EXPECT_TRUE(names(host("a:JAN92.DRY"), drive_a / "JAN92.DRY")) << "no separator starts at the root";
}

TEST_F(DriveTest, CaseOfEachComponentDoesNotMatter) {
    // An upper-case SYSTEM would be found by the exact or the upper-case look, before the listing
    // is asked, and "System" would not be reached. It has to go for this test to exercise the
    // search by listing.
    fs::remove_all(drive_c / "SYSTEM");
    write_file(drive_c / "System" / "diary.Dry", "x");
    EXPECT_TRUE(names(host("c:\\SYSTEM\\DIARY.DRY"), drive_c / "System" / "diary.Dry"));
    EXPECT_TRUE(names(host("c:\\system\\diary.dry"), drive_c / "System" / "diary.Dry"));
}

TEST_F(DriveTest, NewFileGetsAnUpperCaseNameAndNeverADuplicateByCase) {
    // "new.dry" is not found as given, nor as NEW.DRY, nor in the listing. Being the last
    // component of a path to be created, it is then appended in the form the second look left in
    // the buffer, which is upper case.
    dos::stream* fp = dos::fopen("a:new.dry", "w");
    ASSERT_NE(fp, nullptr);
    dos::fputs("one\n", fp);
    ASSERT_EQ(dos::fclose(fp), 0);
    EXPECT_TRUE(fs::exists(drive_a / "NEW.DRY"));

    // The name asked for holds no lower-case letter, so the upper-case retry is skipped and the
    // listing alone leads from OLD.DRY to old.dry. Mode "w" then empties that file rather than
    // making a second one beside it.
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
    // Creation excuses a missing name in the last component alone. Here "nowhere" is a folder on
    // the way, so the mapping fails even with for_create set.
    EXPECT_EQ(host("c:\\nowhere\\diary.dry", true), "<none>");
    EXPECT_EQ(host("a:missing.dry"), "<none>");
    EXPECT_TRUE(names(host("a:missing.dry", true), drive_a / "MISSING.DRY"));
    // The variable is read anew at each mapping, so the change holds from the next call on. The
    // folder it names does not exist, and opening a file for writing does not make it.
    vantel_test::set_env("VANTEL_DRIVE_A", (root / "gone").string().c_str());
    EXPECT_EQ(dos::fopen("a:x.dry", "w"), nullptr);
    EXPECT_EQ(dos::access("a:", 0), -1);
}

TEST_F(DriveTest, ParentNeverLeavesTheDrive) {
    // Both ".." steps find the path already at the drive's root and leave it there, so what is
    // looked for is outside.txt inside drive A. The file placed in root gives a climb out of the
    // drive something to hit.
    write_file(root / "outside.txt", "secret");
    EXPECT_EQ(host("a:..\\..\\outside.txt"), "<none>");
    // Traced: SYSTEM, back to the root, SYSTEM, back to the root, a further ".." that changes
    // nothing, then SYSTEM. The result is the drive's own folder and not one above it.
    EXPECT_TRUE(names(host("c:\\system\\..\\system\\..\\..\\SYSTEM", false), drive_c / "SYSTEM"));
}

TEST_F(DriveTest, WithoutVariableTheFolderInTheCurrentDirectoryServes) {
    if (!vantel_test::posix_host()) GTEST_SKIP() << "elsewhere, a drive without a variable is the real one";
    // The default folders are relative to the current directory, so the test has to move the whole
    // process into one it prepared, and must move it back for the tests that follow.
    const fs::path before = fs::current_path();
    fs::create_directories(root / "work" / "a");
    fs::create_directories(root / "work" / "C");
    fs::current_path(root / "work");
    vantel_test::unset_env("VANTEL_DRIVE_A");
    // An empty value is expected to count as no value: drive C still falls back to its folder in
    // the current directory.
    vantel_test::set_env("VANTEL_DRIVE_C", "");
    // Drive A finds a lower-case folder and drive C an upper-case one, while B has neither and so
    // is invalid. The "x" becomes "X" because it is mapped for creation; mapping makes no file.
    EXPECT_EQ(host("a:x", true), "a/X");
    EXPECT_EQ(host("c:x", true), "C/X");
    EXPECT_EQ(host("b:x", true), "<none>");
    // The checks above are EXPECTs, which carry on after a failure, so this line is reached even
    // then. An ASSERT before it could return early and leave the process in the scratch folder.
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
    // Reached only if the kind holds a value outside the cases above. Without a default label, a
    // compiler can warn when a new kind is added and not given a word here.
    return "?";
}

TEST_F(DriveTest, NoSuchEntryIsToldApartFromOneThatCannotBeLookedAt) {
    write_file(drive_a / "FILE.DRY", "x");
    struct look_case {
        const char* name;
        std::string path;
        std::string kind;
    };
    // The limit behind the long names is map_path's buffer of 256 bytes: a component of 256 or
    // more, such as the 300 letters here, gives unknown before the host is asked. For
    // "a:file.dry\x.dry" the first component is found as FILE.DRY and the second cannot exist
    // below a file, which counts as missing.
    std::vector<look_case> cases = {
        {"no such file", "a:none.dry", "missing"},
        {"no such folder on the way", "a:nowhere\\x.dry", "missing"},
        {"a file on the way", "a:file.dry\\x.dry", "missing"},
        {"an invalid drive", "q:x.dry", "missing"},
        {"a name longer than any host takes", "a:" + std::string(300, 'n'), "unknown"},
        {"a folder on the way with a name longer than any host takes", "a:" + std::string(300, 'n') + "\\x", "unknown"},
    };
    if (vantel_test::posix_host()) {
        // The link's target is its own name, relative to the folder it stands in, so following it
        // has no end. Looking at the link itself works; looking at anything below it fails with an
        // error other than "not found".
        fs::create_directory_symlink("LOOP", drive_a / "LOOP");
        // The folder of a drive is looked at with links followed, so here the drive itself gives
        // unknown and no component of the path is tried.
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
    // Search without read lets the host test a name it is given but not list the folder. The exact
    // and upper-case looks both say missing, and the listing that should settle the matter fails,
    // hence unknown.
    const fs::perms search_only = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                  fs::perms::others_exec | fs::perms::group_write | fs::perms::others_write;
    // Read without search is the opposite: names could be listed, but an entry cannot be looked
    // at, so the first look already gives unknown.
    const fs::perms list_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // OPEN keeps its ordinary permissions and serves as the control: a missing name in it must
    // still be plainly missing, and a new one must still map.
    fs::create_directories(drive_a / "OPEN");
    fs::create_directories(drive_a / "UNLISTED");
    fs::create_directories(drive_a / "UNSEARCHABLE");
    fs::permissions(drive_a / "UNLISTED", search_only);
    fs::permissions(drive_a / "UNSEARCHABLE", list_only);
    // The block runs in a child process, since giving up root there leaves this process its
    // rights. Results come back as text on stderr, and exit code 2 fails the test if root cannot
    // be given up. _Exit ends the child without running destructors, so it does not tear down the
    // fixture that the parent still uses.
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
    // Without read, write and search for their owner these folders could not be looked into below,
    // nor emptied and removed by an ordinary user.
    for (const char* folder : {"UNLISTED", "UNSEARCHABLE"}) fs::permissions(drive_a / folder, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(drive_a / "UNLISTED" / "NEW.DRY"));
}

// Of several names that differ only in case, the smallest by byte order;
// only ASCII letters match whatever their case.
TEST_F(DriveTest, NameInAnotherCaseIsFoundAsTheHostComparesNames) {
    if (!vantel_test::posix_host()) GTEST_SKIP() << "needs a host that keeps names apart by case";
    struct match_case {
        const char* name;
        std::vector<const char*> on_disk;
        const char* asked;
        const char* found;  // null: none
    };
    // Capitals come before small letters in byte order, so "Abc.dry" (first byte 0x41) wins over
    // "aBc.dry" and "abC.dry" (0x61). The name asked for, "ABc.Dry", and its upper-case form are
    // both absent, which leaves the choice to the listing. In the last case the bytes 0xA9 and
    // 0x89 differ and are not folded, so nothing matches.
    const std::vector<match_case> cases = {
        {"one name in mixed case", {"Mixed.Dry"}, "mixed.DRY", "Mixed.Dry"},
        {"two that differ in case", {"aBc.dry", "Abc.dry", "abC.dry"}, "ABc.Dry", "Abc.dry"},
        {"letters beyond ASCII keep their case", {"caf\xc3\xa9.dry"}, "CAF\xc3\x89.DRY", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the names of one from matching in the next.
        const std::string folder = numbered("D", n++);
        for (const char* name : c.on_disk) write_file(drive_a / folder / name, name);
        const std::string asked = "a:" + folder + "\\" + c.asked;
        EXPECT_EQ(host(asked.c_str()), c.found != nullptr ? (drive_a / folder / c.found).string() : "<none>");
    }
}

// The folders the layer lists to find names whatever their case, counted.
std::map<std::string, int> listings;
// The key is the normalised path, and listings_of normalises in the same way; otherwise two
// spellings of one folder would be counted apart.
void count_listing(const char* folder) { ++listings[fs::path(folder).lexically_normal().string()]; }

class ListingTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // The counts outlive a single test, so they start again here. The hook is set after the
        // base class has prepared its folders, and TearDown takes it away before the base class
        // cleans up, which keeps fixture work out of the counts.
        listings.clear();
        dos::seams::set_listing_hook(count_listing);
    }
    void TearDown() override {
        dos::seams::set_listing_hook(nullptr);
        DriveTest::TearDown();
    }
    static int listings_of(const fs::path& folder) {
        // Uses find rather than the index operator, so asking about a folder that was not listed
        // adds no entry to the map.
        const auto it = listings.find(folder.lexically_normal().string());
        return it == listings.end() ? 0 : it->second;
    }
    // Sums over the folders seen; compared with listings_of for one folder, it shows whether some
    // other folder was listed too.
    static int all_listings() {
        int n = 0;
        for (const auto& [folder, count] : listings) n += count;
        return n;
    }
};

TEST_F(ListingTest, FolderOfManyFilesIsListedOnceForManyNames) {
    for (int i = 0; i < 500; ++i) write_file(drive_a / numbered("f", i, ".dat"), "");
    // Neither "FOUND.DRY" nor an upper-case form of it is on the disk, so where names are kept
    // apart by case this one can be found only through the listing. It checks that the listing
    // serves hits as well as misses.
    write_file(drive_a / "Found.Dry", "x");
    struct look_case {
        const char* name;
        std::function<std::string(const std::string& dos_path)> look;
        std::string want;  // for the missing name; "UPPER" stands for it in upper case
    };
    // None of these looks may create its file, or the later ones would no longer meet a missing
    // name. Mapping for creation only returns the path.
    const std::vector<look_case> cases = {
        {"mapped", [](const std::string& p) { return host(p.c_str()); }, "<none>"},
        {"mapped to be created", [](const std::string& p) { return host(p.c_str(), true); }, "UPPER"},
        {"identified", [](const std::string& p) { return kind_of(p); }, "missing"},
        {"sized", [](const std::string& p) { return std::to_string(dos::file_size(p.c_str())); }, "-1"},
        {"opened", [](const std::string& p) { return std::to_string(dos::open(p.c_str(), 0)); }, "-1"},
    };
    // A hundred missing names, five ways each, plus a hundred looks for Found.Dry make 600
    // lookups, against which the single listing below is measured.
    for (int i = 0; i < 100; ++i) {
        const std::string name = numbered("m", i, ".dry");
        std::string upper = name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const auto& c : cases) {
            const std::string got = c.look("a:" + name);
            if (c.want == "UPPER")
                EXPECT_TRUE(names(got, drive_a / upper)) << c.name << " " << name;
            else
                EXPECT_EQ(got, c.want) << c.name << " " << name;
        }
        EXPECT_TRUE(names(host("a:FOUND.DRY"), drive_a / "Found.Dry"));
    }
    EXPECT_EQ(listings_of(drive_a), 1);
    EXPECT_EQ(all_listings(), 1);
}

// Each change that this process makes through the layer is applied to the
// listing: the names it made are found as they are, those it took away are
// gone, and the folder is not listed again.
TEST_F(ListingTest, ChangesOfThisProcessKeepTheListingTrue) {
    write_file(drive_a / "Mixed.Dry", "mixed");
    write_file(drive_a / "keep.dry", "keep");
    for (int i = 0; i < 50; ++i) write_file(drive_a / numbered("f", i, ".dat"), "");
    // Writes the mode as the file's content, so the final comparison shows which calls wrote to
    // which file and in what order.
    auto make = [](const char* dos_path, const char* mode) {
        dos::stream* fp = dos::fopen(dos_path, mode);
        return fp != nullptr && dos::fputs(mode, fp) == 0 && dos::fclose(fp) == 0;
    };
    struct change_case {
        const char* name;
        std::function<bool()> change;
        std::vector<std::pair<const char*, const char*>> looks;  // DOS path, name found (null: none)
    };
    // The cases depend on their order: new1.dry is created first and later renamed over new2.dry,
    // and moved.dry, which gets a second name, comes from an earlier rename. Moving or removing
    // one changes what the later ones, and the final contents, rest on.
    const std::vector<change_case> cases = {
        {"a file created", [&] { return make("a:new1.dry", "w"); }, {{"a:new1.dry", "NEW1.DRY"}}},
        {"a file created to append to", [&] { return make("a:new2.dry", "a"); }, {{"a:New2.Dry", "NEW2.DRY"}}},
        {"a file created exclusively", [&] { return make("a:new3.dry", "wx"); }, {{"a:new3.DRY", "NEW3.DRY"}}},
        {"a file renamed", [] { return dos::rename("a:mixed.dry", "a:moved.dry") == 0; },
         {{"a:MIXED.DRY", nullptr}, {"a:Moved.dry", "MOVED.DRY"}}},
        {"a file renamed over another", [] { return dos::rename("a:new1.dry", "a:new2.dry") == 0; },
         {{"a:new1.dry", nullptr}, {"a:new2.dry", "NEW2.DRY"}}},
        {"a second name given", [] { return dos::link("a:moved.dry", "a:second.dry") == 0; },
         {{"a:Second.Dry", "SECOND.DRY"}, {"a:MOVED.DRY", "MOVED.DRY"}}},
        {"a file deleted", [] { return dos::unlink("a:keep.dry") == 0; }, {{"a:KEEP.DRY", nullptr}}},
        {"the folder probed with a file", [] { return dos::folder_writable("a:x.dry", true); }, {{"a:vantel0.$$$", nullptr}}},
    };
    // A missing name forces the listing to be made before the first change. Without it the folder
    // might first be listed after a change, and nothing would show that changes are applied to an
    // existing listing.
    EXPECT_EQ(host("a:nothing.dry"), "<none>");
    ASSERT_EQ(listings_of(drive_a), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.change());
        for (const auto& [dos_path, found] : c.looks) {
            if (found == nullptr)
                EXPECT_EQ(host(dos_path), "<none>") << dos_path;
            else
                EXPECT_TRUE(names(host(dos_path), drive_a / found)) << dos_path;
        }
        // A miss has to consult the listing, so if the change had made it out of date the folder
        // would be listed again and the count below would be 2.
        EXPECT_EQ(host("a:still.none"), "<none>");
        EXPECT_EQ(listings_of(drive_a), 1);
    }
    // Made again under another case, each name stands once.
    EXPECT_TRUE(make("a:KEEP.dry", "w"));
    EXPECT_TRUE(make("a:new2.DRY", "a"));
    // NEW2.DRY holds "wa": the file created with "a" was replaced by NEW1.DRY, whose content was
    // "w", and the last call appended "a". MOVED.DRY and SECOND.DRY are two names of the file once
    // called Mixed.Dry, and KEEP.DRY was deleted and then made afresh with "w".
    const file_map want = {
        {"NEW2.DRY", "wa"}, {"NEW3.DRY", "wx"}, {"MOVED.DRY", "mixed"}, {"SECOND.DRY", "mixed"}, {"KEEP.DRY", "w"}};
    file_map got = files_under(drive_a);
    for (int i = 0; i < 50; ++i) got.erase(numbered("f", i, ".dat"));
    EXPECT_TRUE(vantel_test::same_files(got, want));
    EXPECT_EQ(listings_of(drive_a), 1);
}

TEST_F(ListingTest, LockFileKeepsTheListingTrue) {
    // The first look makes the listing before the lock is taken, so taking the lock is a change it
    // has to survive. On a POSIX host no vantel.lck is to be seen while the lock is held;
    // elsewhere it is there. The count is kept in the child's own memory, so it is printed for the
    // parent to match.
    EXPECT_EXIT(
        {
            const std::string before = host("a:none.dry");
            const int locked = dos::lock_folder("a:") == dos::lock_answer::held ? 0 : 1;
            const bool lock_file = kind_of("a:vantel.lck") != "missing";
            std::fprintf(stderr, "before:%s locked:%d after:%s lock file:%s listings:%d", before.c_str(), locked,
                         host("a:none.dry").c_str(), lock_file ? "there" : "none", listings_of(drive_a));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        std::string("before:<none> locked:0 after:<none> lock file:") + (vantel_test::posix_host() ? "none" : "there") +
            " listings:1");
}

// Until the clock that times the changes of files has moved past the last
// change of `folder`: a change within the same tick of a coarse clock would
// bear the same time, and go unseen (the window that names.cpp tells of).
void past_last_change(const fs::path& folder) {
    const long long last = vantel_test::modification_time(folder);
    // The probe stands beside the folder, not in it: creating a file inside would change the very
    // time being waited on.
    const fs::path tick = folder.parent_path() / "tick";
    // Rewrites the probe until its time is strictly later. If the folder's time is 1000 and the
    // probe also gets 1000, the loop goes round again; at 1001 it ends.
    do {
        write_file(tick, "tick");
    } while (vantel_test::modification_time(tick) <= last);
    fs::remove(tick);
}

// What another process does in a folder after its listing is seen: a name
// it makes in another case is found and never doubled, one it deletes or
// renames is gone.
TEST_F(ListingTest, ChangesOfAnotherHandAreSeen) {
    struct other_case {
        const char* name;
        std::vector<const char*> before;  // files made before the listing
        std::function<void(const fs::path& folder)> change;
        const char* asked;
        const char* found;  // null: none
    };
    // An empty file used only to hold a modification time while a folder's contents are changed.
    const fs::path saved = root / "saved";
    write_file(saved, "");
    const std::vector<other_case> cases = {
        {"a name made in another case", {}, [](const fs::path& f) { write_file(f / "nov26.dry", "theirs\r\n"); },
         "NOV26.DRY", "nov26.dry"},
        {"a name deleted", {"Gone.Dry"}, [](const fs::path& f) { fs::remove(f / "Gone.Dry"); }, "GONE.DRY", nullptr},
        {"a name renamed into another case", {"Old.Dry"},
         [](const fs::path& f) {
             // Goes through a third name because, on a host that ignores case, Old.Dry and old.dry
             // name the same entry, and a direct rename would be one onto itself.
             fs::rename(f / "Old.Dry", f / "moving");
             fs::rename(f / "moving", f / "old.dry");
         },
         "OLD.DRY", "old.dry"},
        // The folder's modification time set back as it was, as an archiver
        // restores it: its change time still moves.
        {"a name made, the folder's time put back", {},
         [&](const fs::path& f) {
             // The time must be saved before the file is written, since adding an entry moves the
             // folder's modification time.
             ASSERT_TRUE(vantel_test::copy_modification_time(f, saved));
             write_file(f / "dec26.dry", "theirs\r\n");
             ASSERT_TRUE(vantel_test::copy_modification_time(saved, f));
         },
         "DEC26.DRY", "dec26.dry"},
        // Another folder in its place (a floppy swapped), given the first
        // one's modification time: its stamp is another folder's.
        {"the folder replaced, its time put back", {},
         [](const fs::path& f) {
             fs::path old = f;
             old += ".old";
             // Renaming keeps the first folder in being, with its modification time still there to
             // copy. Because it still exists, the host cannot give its identity to the new folder
             // made under the old path.
             fs::rename(f, old);
             fs::create_directories(f);
             write_file(f / "jan27.dry", "theirs\r\n");
             ASSERT_TRUE(vantel_test::copy_modification_time(old, f));
         },
         "JAN27.DRY", "jan27.dry"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = numbered("D", n++);
        const fs::path dir = drive_a / folder;
        fs::create_directories(dir);
        for (const char* name : c.before) write_file(dir / name, "theirs\r\n");
        for (int i = 0; i < 20; ++i) write_file(dir / numbered("f", i, ".dat"), "");
        // Has to come after the files are made and before the listing, so that the change made
        // later bears a time different from the one the listing was taken under.
        past_last_change(dir);
        const std::string asked = "a:" + folder + "\\" + c.asked;
        const std::string missing = "a:" + folder + "\\none.dry";
        EXPECT_EQ(host(missing.c_str()), "<none>");
        ASSERT_EQ(listings_of(dir), 1);
        c.change(dir);
        // For a deleted name the path expected is the one asked for, since mapping for creation
        // then offers that name, already in upper case, as a new file.
        const fs::path want = c.found != nullptr ? dir / c.found : dir / c.asked;
        EXPECT_TRUE(names(host(asked.c_str(), true), want));
        if (c.found != nullptr)
            EXPECT_TRUE(names(host(asked.c_str()), want));
        else
            EXPECT_EQ(host(asked.c_str()), "<none>");
        EXPECT_EQ(host(missing.c_str()), "<none>");
        // Seen by the folder's stamp, once: where the host finds names
        // whatever their case, the listing is asked only of a name missing.
        EXPECT_EQ(listings_of(dir), 2);
        // Writing under the name asked for goes to the file there, if any.
        dos::stream* fp = dos::fopen(asked.c_str(), "a");
        ASSERT_NE(fp, nullptr);
        dos::fputs("ours\n", fp);
        ASSERT_EQ(dos::fclose(fp), 0);
        file_map got = files_under(dir);
        for (int i = 0; i < 20; ++i) got.erase(numbered("f", i, ".dat"));
        const std::string ours = c.found != nullptr ? std::string(c.found) : std::string(c.asked);
        // The "\n" written through the stream reaches the disk as "\r\n". Where a file of the
        // other process was found, the text follows its content; where the name was gone, a new
        // file holds ours alone.
        EXPECT_TRUE(vantel_test::same_files(got, {{ours, c.found != nullptr ? "theirs\r\nours\r\n" : "ours\r\n"}}));
        // Once more after the change, where the names asked for were not
        // found at once whatever their case (as they are on Windows).
        EXPECT_LE(listings_of(dir), 2);
    }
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
    // Before the binding the drive has an empty folder name, which makes it invalid and the file
    // missing. The second call differs by a "/" at the end, which is trimmed before comparing, so
    // it returns 0. The call with the other folder returns -1 and leaves the binding alone, so the
    // file read is still the one in the first folder.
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
    // A fresh child is needed because the first one's binding ended with it. ONE.DRY resolves to
    // F.DRY in the first folder, which is bound, and the path returned is "@:F.DRY". ALSO.DRY
    // leads to the same folder, so binding again succeeds; TWO.DRY leads to another, so
    // follow_link fails and "@:" keeps its first meaning.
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
