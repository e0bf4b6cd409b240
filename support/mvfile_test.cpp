// Moving a file by copying its lines: every result code, with both files
// checked afterwards.
#include "support/mvfile.h"


#include "platform/dos.h"

#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using vantel_test::can_mount_tmpfs;
using vantel_test::escaped;
using vantel_test::files_under;
using vantel_test::read_file;
using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;

// Runs mvfile and copyfile on scratch folders that stand for the DOS drives, then reads both ends
// back through host paths. src() and dst() name the same files as the DOS paths in move(), so they
// must change together. copyfile makes its checks in a fixed order and the first that fails gives
// the code, so what an earlier step leaves on the drives matters to the next one.
class MvfileTest : public ScratchTest {
protected:
    fs::path src() const { return drive_a / "NDIARY.TMP"; }
    fs::path dst() const { return drive_c / "SYSTEM" / "DIARY.DRY"; }
    short move() { return mvfile("a:ndiary.tmp", "c:\\system\\diary.dry"); }
};

TEST_F(MvfileTest, CopiesThroughTextStreams) {
    // Longer than the 100 characters that one read into copyfile's buffer can hold, so the line is
    // copied in pieces that must join without a break.
    const std::string line250(250, 'w');
    struct copy_case {
        const char* name;
        std::string source;
        std::string want;
    };
    const copy_case cases[] = {
        {"empty source", "", ""},
        {"a line of 250 characters arrives whole", line250 + "\r\n", line250 + "\r\n"},
        {"last line without newline", "a\r\nlast", "a\r\nlast"},
        {"lf only becomes cr lf, stray cr dropped", "one\ntwo\r\r\nthr\ree\n", "one\r\ntwo\r\nthree\r\n"},
        {"nothing after ctrl-z", "kept\r\n\x1alost\r\n", "kept\r\n"},
        {"nul bytes survive", std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(src(), c.source);
        // The target of the previous case would otherwise make move() return 2.
        fs::remove(dst());
        EXPECT_EQ(move(), 0);
        EXPECT_FALSE(fs::exists(src()));
        EXPECT_EQ(escaped(read_file(dst())), escaped(c.want));
    }
}

TEST_F(MvfileTest, RefusalsChangeNothing) {
    // 1: a missing source, even with a file at the target.
    write_file(dst(), "diary");
    // No source is written yet, and its check comes before the target's, so the answer is 1 and
    // not 2.
    EXPECT_EQ(move(), 1);
    EXPECT_EQ(read_file(dst()), "diary");

    // 2: a writable file, or a folder, at the target.
    write_file(src(), "temp\r\n");
    EXPECT_EQ(move(), 2);
    EXPECT_EQ(read_file(src()), "temp\r\n");
    EXPECT_EQ(read_file(dst()), "diary");
    fs::remove(dst());
    fs::create_directories(dst());
    EXPECT_EQ(move(), 2);
    fs::remove(dst());

    // 3: a source that cannot be opened as a stream.
    fs::create_directories(drive_a / "DIR.TMP");
    // A folder passes the access check and fails only at fopen, hence 3 and not 1. The target was
    // removed above, or 2 would come first.
    EXPECT_EQ(mvfile("a:dir.tmp", "c:\\system\\diary.dry"), 3);
    EXPECT_FALSE(fs::exists(dst()));

    // 4: a read-only file at the target.
    write_file(dst(), "read-only diary");
    // Being read-only, the file gets past the check that gives 2, and it is creating the target
    // over it that fails.
    ASSERT_EQ(dos::set_read_only("c:\\system\\diary.dry", true), 0);
    EXPECT_EQ(move(), 4);
    EXPECT_EQ(read_file(dst()), "read-only diary");
    EXPECT_EQ(read_file(src()), "temp\r\n");
}

TEST_F(MvfileTest, PathsLongerThanTheCopyAreRefused) {
    write_file(src(), "temp\r\n");
    // The folder part has 10 characters, so with 25 more the path has 35, over the 29 that fit.
    const std::string target = "c:\\system\\" + std::string(25, 'x');
    EXPECT_EQ(mvfile("a:ndiary.tmp", target.c_str()), 1);
    EXPECT_EQ(read_file(src()), "temp\r\n");
    EXPECT_EQ(files_under(drive_c).size(), 0u);
}

TEST_F(MvfileTest, FailedReadKeepsTheSourceAndLeavesNoTarget) {
    // Reading /proc/self/mem from its start fails with EIO.
    if (!vantel_test::posix_host()) GTEST_SKIP() << vantel_test::skip_reason::no_proc_self_mem;
    // The source opens, so the failure comes in the read loop, with the target already created.
    // ferror tells it from an ordinary end of file, and the target is then deleted.
    vantel_test::set_env("VANTEL_DRIVE_B", "/proc/self");
    EXPECT_EQ(mvfile("b:mem", "c:\\system\\diary.dry"), 5);
    EXPECT_FALSE(fs::exists(dst()));
}

TEST_F(MvfileTest, FullTargetDiskKeepsTheSourceAndLeavesNoTarget) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << vantel_test::skip_reason::no_tmpfs;
    ASSERT_TRUE(vantel_test::mount_tmpfs(drive_c, "64k"));
    // Made after the mount, which starts empty; without the folder the target could not be created
    // and the result would be 4.
    fs::create_directories(drive_c / "SYSTEM");
    std::string source;
    // Makes 118,890 bytes, against the 65,536 of the mount, so the target cannot be written whole.
    for (int i = 0; i < 5000; ++i) source += "entry line number " + std::to_string(i) + "\r\n";
    write_file(src(), source);
    EXPECT_EQ(move(), 5);
    EXPECT_EQ(read_file(src()), source);
    EXPECT_FALSE(fs::exists(dst()));
}

TEST_F(MvfileTest, CopyKeepsTheSourceAndSharesTheRefusals) {
    write_file(src(), "a\nb");
    EXPECT_EQ(copyfile("a:ndiary.tmp", "c:\\system\\diary.dry"), 0);
    EXPECT_EQ(read_file(src()), "a\nb");
    EXPECT_EQ(read_file(dst()), "a\r\nb");
    // The copy just made now stands at the target, so the same call is refused.
    EXPECT_EQ(copyfile("a:ndiary.tmp", "c:\\system\\diary.dry"), 2);
    EXPECT_EQ(copyfile("a:none.tmp", "c:\\system\\new.dry"), 1);
}

TEST_F(MvfileTest, CopyTakesThePermissionsOfTheFileItIsLike) {
    write_file(src(), "temp\r\n");
    write_file(drive_c / "SYSTEM" / "LIKE.DRY", "like");
    const bool posix = vantel_test::posix_host();
    // The second set lets others write, which a common umask such as 022 takes away at creation,
    // so it arrives only if the permissions are also set afterwards.
    for (const fs::perms like : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write}) {
        fs::permissions(drive_c / "SYSTEM" / "LIKE.DRY", like);
        fs::remove(dst());
        ASSERT_EQ(copyfile("a:ndiary.tmp", "c:\\system\\diary.dry", "c:\\system\\like.dry"), 0);
        EXPECT_EQ(read_file(dst()), "temp\r\n");
        if (posix) {
            EXPECT_EQ(fs::status(dst()).permissions(), like) << "exactly, whatever the umask";
        }
    }
    // A file to be like that is not there: no copy is made.
    fs::remove(dst());
    // mode_of fails before the target is opened, so there is no partial file to remove.
    EXPECT_EQ(copyfile("a:ndiary.tmp", "c:\\system\\diary.dry", "c:\\system\\none.dry"), 5);
    EXPECT_FALSE(fs::exists(dst()));
    EXPECT_EQ(read_file(src()), "temp\r\n");
}

TEST_F(MvfileTest, SourceThatCannotBeDeletedGivesItsOwnCode) {
    write_file(src(), "temp\r\n");
    // A read-only source can still be read, so the copy completes and only the unlink in mvfile
    // fails; both files then remain.
    ASSERT_EQ(dos::set_read_only("a:ndiary.tmp", true), 0);
    EXPECT_EQ(move(), 6);
    EXPECT_EQ(read_file(src()), "temp\r\n");
    EXPECT_EQ(read_file(dst()), "temp\r\n");
}

}  // namespace
