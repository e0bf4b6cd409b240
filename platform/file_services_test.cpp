// Attributes, deletion, handles and lengths, with the read-only attribute
// checked by the layer itself (these tests pass as root too).
#include <sys/stat.h>

#include "platform/dos.h"
#include "tests/scratch.h"

namespace {

using vantel_test::read_file;
using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;

// Adds nothing to ScratchTest. The tests reach the same files in two ways, by DOS name through the
// layer and by host path under `drive_a` and `drive_c`, so that what the layer says is checked
// against what the host has.
class FileServicesTest : public ScratchTest {};

TEST_F(FileServicesTest, ReadOnlyAttributeIsTheOwnerWriteBit) {
    write_file(drive_a / "RO.DRY", "data");
    EXPECT_EQ(dos::access("a:ro.dry", 2), 0);
    ASSERT_EQ(dos::set_read_only("a:ro.dry", true), 0);
    // Looked at from the host's side, to show that the attribute is a real permission bit and not
    // something the layer remembers.
    EXPECT_EQ(fs::status(drive_a / "RO.DRY").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(dos::access("a:ro.dry", 0), 0);
    EXPECT_EQ(dos::access("a:ro.dry", 4), 0);
    // Only mode 2 is refused; modes 0 and 4 just above still succeed on the read-only file.
    EXPECT_EQ(dos::access("a:ro.dry", 2), -1);
    // POSIX decides a deletion by the folder's permissions, not the file's, so this refusal has to
    // come from the layer.
    EXPECT_EQ(dos::unlink("a:ro.dry"), -1);
    EXPECT_EQ(read_file(drive_a / "RO.DRY"), "data");
    // The same deletion works once the attribute is off, which shows that nothing else had stopped
    // it.
    ASSERT_EQ(dos::set_read_only("a:ro.dry", false), 0);
    EXPECT_EQ(dos::unlink("a:ro.dry"), 0);
    EXPECT_FALSE(fs::exists(drive_a / "RO.DRY"));
}

TEST_F(FileServicesTest, AccessAndUnlinkOfMissingFilesAndFolders) {
    EXPECT_EQ(dos::access("a:none", 0), -1);
    EXPECT_EQ(dos::access("a:none", 2), -1);
    EXPECT_EQ(dos::unlink("a:none"), -1);
    fs::create_directories(drive_a / "DIR");
    EXPECT_EQ(dos::access("a:dir", 2), 0) << "a folder counts as writable";
    // unlink takes files only, even though access has just called the folder writable.
    EXPECT_EQ(dos::unlink("a:dir"), -1);
    EXPECT_TRUE(fs::exists(drive_a / "DIR"));
}

TEST_F(FileServicesTest, RenameReplacesOnlyWhatItCanSeeIsReplaceable) {
    write_file(drive_a / "NEW.DRY", "new");
    write_file(drive_a / "OLD.DRY", "old");
    fs::create_directories(drive_a / "DIR");
    EXPECT_EQ(dos::rename("a:new.dry", "a:dir"), -1) << "a folder";
    ASSERT_EQ(dos::set_read_only("a:old.dry", true), 0);
    EXPECT_EQ(dos::rename("a:new.dry", "a:old.dry"), -1) << "a read-only file";
    if (vantel_test::posix_host()) {
        // A link to itself: following it never reaches a file, so the host's answer is unknown and
        // not missing. Taken for missing, the name would be replaced.
        fs::create_symlink("LOOP.DRY", drive_a / "LOOP.DRY");
        EXPECT_EQ(dos::rename("a:new.dry", "a:loop.dry"), -1) << "a loop of links, which the host cannot look through";
        EXPECT_TRUE(fs::is_symlink(drive_a / "LOOP.DRY"));
    }
    // After the refusals the source must still be there whole, as the last rename needs it.
    EXPECT_EQ(read_file(drive_a / "NEW.DRY"), "new");
    ASSERT_EQ(dos::set_read_only("a:old.dry", false), 0);
    // The same call that failed above; only the attribute has changed.
    EXPECT_EQ(dos::rename("a:new.dry", "a:old.dry"), 0);
    EXPECT_EQ(read_file(drive_a / "OLD.DRY"), "new");
    EXPECT_FALSE(fs::exists(drive_a / "NEW.DRY"));
}

// A second name of the same file, whose writes both names show; never over
// a name that is taken, never of a folder or through a link.
TEST_F(FileServicesTest, LinkGivesAFileASecondName) {
    write_file(drive_c / "DIARY.DRY", "text\r\n");
    // Needs a file system with hard links: link gives a positive value without them, and this
    // assertion then fails.
    ASSERT_EQ(dos::link("c:diary.dry", "c:kept.old"), 0);
    dos::file_id first;
    dos::file_id second;
    dos::identify("c:diary.dry", &first);
    dos::identify("c:kept.old", &second);
    // same_file also compares size and modification time; these agree because both names lead to
    // one inode.
    EXPECT_TRUE(dos::same_file(first, second));
    EXPECT_EQ(first.links, 2u);
    EXPECT_TRUE(fs::exists(drive_c / "KEPT.OLD")) << "a new name in upper case";
    {
        // An append writes into the file in place, so the other name must show it. The stream
        // turns "\n" into "\r\n", hence the "more\r\n" expected below.
        dos::stream* fp = dos::fopen("c:diary.dry", "a");
        ASSERT_NE(fp, nullptr);
        dos::fputs("more\n", fp);
        ASSERT_EQ(dos::fclose(fp), 0);
    }
    EXPECT_EQ(read_file(drive_c / "KEPT.OLD"), "text\r\nmore\r\n");

    write_file(drive_c / "TAKEN.OLD", "someone's");
    EXPECT_EQ(dos::link("c:diary.dry", "c:taken.old"), -1) << "a name that is taken";
    EXPECT_EQ(read_file(drive_c / "TAKEN.OLD"), "someone's");
    EXPECT_EQ(dos::link("c:none.dry", "c:none.old"), -1);
    fs::create_directories(drive_c / "DIR");
    EXPECT_EQ(dos::link("c:dir", "c:dir.old"), -1) << "a folder";
    if (vantel_test::posix_host()) {
        // The link leads to a regular file that could be linked, so the refusal can only come from
        // the link itself.
        fs::create_symlink(drive_c / "DIARY.DRY", drive_c / "LINK.DRY");
        EXPECT_EQ(dos::link("c:link.dry", "c:link.old"), -1) << "never through a link";
    }
    EXPECT_FALSE(fs::exists(drive_c / "NONE.OLD"));
    EXPECT_FALSE(fs::exists(drive_c / "DIR.OLD"));
    // Looked at without following, since exists on the path alone would miss a link left there
    // with no target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive_c / "LINK.OLD")));
    // Removing one name leaves the file under the other, and its count of links goes from 2 back
    // to 1.
    ASSERT_EQ(dos::unlink("c:kept.old"), 0);
    dos::identify("c:diary.dry", &first);
    EXPECT_EQ(first.links, 1u);
}

// An open stream's identity is its file's, whatever is put at its name
// later; the name's is the file there now.
TEST_F(FileServicesTest, AFileReplacedAfterItsOpenIsToldFromTheOneOpened) {
    write_file(drive_a / "F.DRY", "first\r\n");
    write_file(drive_a / "G.DRY", "second\r\n");
    dos::stream* fp = dos::fopen("a:f.dry", "r");
    ASSERT_NE(fp, nullptr);
    dos::file_id opened;
    dos::file_id named;
    ASSERT_EQ(dos::fidentify(fp, &opened), 0);
    dos::identify("a:f.dry", &named);
    // Only device and inode are compared, as they say which file it is; size and times would also
    // change when the same file is written.
    EXPECT_TRUE(named.device == opened.device && named.inode == opened.inode) << "the file at its name";
    // (Moved away first: Windows renames over no open file.)
    fs::rename(drive_a / "F.DRY", drive_a / "F.OLD");
    // From here the opened file stands at F.OLD and the second one at F.DRY, while `fp` is still
    // open on the first.
    fs::rename(drive_a / "G.DRY", drive_a / "F.DRY");
    dos::identify("a:f.dry", &named);
    EXPECT_FALSE(named.device == opened.device && named.inode == opened.inode) << "another file at its name";
    dos::file_id again;
    ASSERT_EQ(dos::fidentify(fp, &again), 0);
    EXPECT_TRUE(again.device == opened.device && again.inode == opened.inode) << "the open file's, as before";
    dos::stream* now = dos::fopen("a:f.dry", "r");
    ASSERT_NE(now, nullptr);
    ASSERT_EQ(dos::fidentify(now, &again), 0);
    EXPECT_TRUE(again.device == named.device && again.inode == named.inode) << "a new open has the file there";
    dos::fclose(now);
    dos::fclose(fp);
}

TEST_F(FileServicesTest, HandlesGiveTheLengthAndRefuseFolders) {
    write_file(drive_a / "F.BIN", std::string(5000, 'q'));
    // The layer ignores the mode, so the extra bit makes no difference; the file is opened to
    // read.
    const int h = dos::open("a:f.bin", 1 | 0x100);
    ASSERT_GE(h, 0);
    dos::stat st{};
    EXPECT_EQ(dos::fstat(h, &st), 0);
    EXPECT_EQ(st.st_size, 5000);
    dos::close(h);
    fs::create_directories(drive_a / "DIR");
    EXPECT_EQ(dos::open("a:dir", 1), -1);
    EXPECT_EQ(dos::open("a:none", 1), -1);
    // -1 is what a failed open returns, so passing it on must give a failure and not reach into
    // the table of handles.
    EXPECT_EQ(dos::fstat(-1, &st), -1);
}

TEST_F(FileServicesTest, LengthsAndCuts) {
    write_file(drive_a / "F.DRY", "0123456789");
    EXPECT_EQ(dos::file_size("a:f.dry"), 10);
    EXPECT_EQ(dos::file_size("a:none"), -1);
    // 20 is more than the 10 bytes there, so the call succeeds without cutting.
    EXPECT_EQ(dos::cut_file("a:f.dry", 20), 0);
    EXPECT_EQ(read_file(drive_a / "F.DRY"), "0123456789") << "never grows a file";
    EXPECT_EQ(dos::cut_file("a:f.dry", 4), 0);
    EXPECT_EQ(read_file(drive_a / "F.DRY"), "0123");
    // A missing file fails even for length 0; it does not count as already short enough.
    EXPECT_EQ(dos::cut_file("a:none", 0), -1);
    ASSERT_EQ(dos::set_read_only("a:f.dry", true), 0);
    EXPECT_EQ(dos::cut_file("a:f.dry", 1), -1) << "a read-only file is not cut, even by root";
    EXPECT_EQ(read_file(drive_a / "F.DRY"), "0123");
    if (vantel_test::posix_host()) {
        write_file(root / "outside", "not on drive A:");
        // Cutting to 0 through the link would empty a file outside the drive, so that file's
        // content is checked as well.
        fs::create_symlink(root / "outside", drive_a / "LINK.DRY");
        EXPECT_EQ(dos::cut_file("a:link.dry", 0), -1) << "never through a link";
        EXPECT_EQ(read_file(root / "outside"), "not on drive A:");
    }
    // sync_folder takes a name and syncs the folder it is in, so a file, a bare drive and a name
    // that does not exist yet all succeed.
    EXPECT_EQ(dos::sync_folder("a:f.dry"), 0);
    EXPECT_EQ(dos::sync_folder("a:"), 0);
    EXPECT_EQ(dos::sync_folder("a:not-yet"), 0);
}

TEST_F(FileServicesTest, EndMarksAreFoundWhereverTheyAre) {
    // The bytes of a file and what the scan must say of them; the size is checked against the
    // length of `bytes`.
    struct mark_case {
        std::string bytes;
        std::int64_t data_end;
        int marks;
        bool data_after;
        int last_data_byte;
    };
    // Longer than the scan's 64 KB buffer, so that the mark is not in the first block: with full
    // reads three blocks hold 196608 bytes, and the mark at 200000 is at 3392 in the fourth.
    const std::string big(200000, 'x');
    // Some strings are split after \x1a because a hex escape takes in all the hex digits that
    // follow: joined to "cd" it would no longer be the one byte meant. A `last_data_byte` of -1
    // means that no byte comes before the mark or the end.
    const mark_case cases[] = {
        {"", 0, 0, false, -1},
        {"ab\r\n", 4, 0, false, '\n'},
        {"ab\r\n\x1a", 4, 1, false, '\n'},
        {"ab\x1a\x1a\x1a", 2, 3, false, 'b'},
        {"\x1a", 0, 1, false, -1},
        {"ab\r\n\x1a" "cd\r\n", 4, 0, true, '\n'},
        {"ab\x1a\x1a" "c", 2, 0, true, 'b'},
        {big + "\x1a", 200000, 1, false, 'x'},
        {big + "\x1a" + big, 200000, 0, true, 'x'},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, cut to 40 bytes because the long ones would flood
        // it.
        SCOPED_TRACE(vantel_test::escaped(c.bytes.substr(0, 40)));
        write_file(drive_a / "M.DRY", c.bytes);
        dos::end_mark em;
        ASSERT_EQ(dos::scan_end_mark("a:m.dry", &em), 0);
        EXPECT_EQ(em.size, static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(em.data_end, c.data_end);
        EXPECT_EQ(em.marks, c.marks);
        EXPECT_EQ(em.data_after, c.data_after);
        EXPECT_EQ(em.last_data_byte, c.last_data_byte);
    }
    dos::end_mark em;
    EXPECT_EQ(dos::scan_end_mark("a:none.dry", &em), 0);
    // -1 and not 0, so that a missing file is told from the empty one in the first case.
    EXPECT_EQ(em.size, -1) << "a missing file";
}

// The checksum tells apart texts that the 64-bit sum of earlier versions'
// records took for the same: that sum never carried a word's top bits
// down, so the top bits of two bytes at offsets 7 and 15 flipped together
// ('a' to the DOS code page's 0xE1, its sharp s, twice) gave its figure
// again. Each form is checked as a record of it is.
TEST_F(FileServicesTest, ChecksumTellsApartTextsThatTheOlderSumConfused) {
    const std::string text = "Mo 01/06/92\r\nan entry\r\n";
    std::string flipped = text;
    // Offset 7 is the "6" of the date, 0x36 to 0xB6, and offset 15 the space after "an", 0x20 to
    // 0xA0. They are the last bytes of the first two 8-byte words.
    flipped[7] = static_cast<char>(flipped[7] ^ 0x80);
    flipped[15] = static_cast<char>(flipped[15] ^ 0x80);
    write_file(drive_a / "ONE.DRY", text);
    write_file(drive_a / "TWO.DRY", flipped);
    // Both texts are 23 bytes long, so a difference between the sums comes from the bytes and not
    // from the length.
    const auto len = static_cast<std::int64_t>(text.size());
    dos::content_sum one;
    dos::content_sum two;
    ASSERT_EQ(dos::checksum_file("a:one.dry", len, &one), 0);
    ASSERT_EQ(dos::checksum_file("a:two.dry", len, &two), 0);
    EXPECT_FALSE(one == two);
    ASSERT_EQ(dos::checksum_file("a:one.dry", len, &one, dos::sum_form::older), 0);
    ASSERT_EQ(dos::checksum_file("a:two.dry", len, &two, dos::sum_form::older), 0);
    EXPECT_TRUE(one == two) << "the older sum, kept only to check older records, is fooled";

    // The same figure as scan_end_mark's, and as a stream's of the bytes it
    // read; a shorter file has none.
    dos::end_mark em;
    ASSERT_EQ(dos::scan_end_mark("a:one.dry", &em), 0);
    // Summed again, because `one` holds the older form from the check above.
    ASSERT_EQ(dos::checksum_file("a:one.dry", len, &one), 0);
    EXPECT_TRUE(em.checksum == one);
    // Asks for 24 bytes of a 23-byte file: the read comes up short, and that is a failure, not a
    // sum of what there was.
    EXPECT_EQ(dos::checksum_file("a:one.dry", len + 1, &one), -1);
}

}  // namespace
