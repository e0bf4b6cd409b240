// Text streams: CR dropped and Ctrl-Z ending the data on input, CR LF on
// output, NUL bytes kept, and every failure reaching the caller.
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

using vantel_test::escaped;
using vantel_test::read_file;
using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;

// These tests write exact bytes into a scratch drive, pass them through the dos:: text stream
// calls, and compare the pieces or file bytes that come out. The host side names files as drive_a
// / "IN.TXT" and the stream side as "a:in.txt", so each test also relies on the drive mapping.
// Reading tests share pieces(), which reads a file twice, once through each reading call. The
// error tests point a drive letter at a host folder through an environment variable, which has to
// be set before the open. Output is buffered, so most written files are read back only after
// fclose.
class TextStreamTest : public ScratchTest {
protected:
    // The pieces that fgets with size n gives for a file of `bytes`.
    std::vector<std::string> pieces(const std::string& bytes, int n) {
        write_file(drive_a / "IN.TXT", bytes);
        dos::stream* fp = dos::fopen("a:in.txt", "r");
        // EXPECT and not ASSERT: an ASSERT macro returns without a value, which a helper that
        // returns a vector cannot do.
        EXPECT_NE(fp, nullptr);
        std::vector<std::string> out;
        // Room for n - 1 characters and the closing NUL, so with n = 100 a piece holds at most 99.
        std::vector<char> buf(static_cast<std::size_t>(n));
        std::size_t len = 0;
        while (dos::fgets(buf.data(), n, fp, &len) != nullptr) {
            EXPECT_EQ(buf[len], '\0');
            // Built from the length, not as a C string: "a\0b\n" has to stay 4 characters, where a
            // C string would stop after the "a".
            out.emplace_back(buf.data(), len);
        }
        // A null from fgets means the end or a failure alike; only ferror tells which.
        EXPECT_FALSE(dos::ferror(fp));
        dos::fclose(fp);
        // fpiece hands out the same pieces, in place.
        fp = dos::fopen("a:in.txt", "r");
        std::vector<std::string> in_place;
        // fpiece gives a pointer and a length and needs no room for a NUL, so it is asked for n -
        // 1 characters to cut lines where fgets cuts them.
        const char* piece = nullptr;
        while (dos::fpiece(fp, static_cast<std::size_t>(n - 1), &piece, &len)) in_place.emplace_back(piece, len);
        EXPECT_FALSE(dos::ferror(fp));
        dos::fclose(fp);
        EXPECT_EQ(in_place, out) << "fpiece and fgets differ";
        return out;
    }
};

// One file's raw bytes and the pieces wanted from it; n is the buffer size given to fgets, its NUL
// included.
struct read_case {
    const char* name;
    std::string bytes;
    int n;
    std::vector<std::string> want;
};

// A piece ends after a newline or at n - 1 characters, counted once CRs are gone. "a\rb\r\r\nc\r"
// loses all four CRs and leaves "ab\n" and "c". The 150 x's come as 99, then 51 and the newline;
// 99 z's fill a piece alone, so their newline becomes a piece of its own.
TEST_F(TextStreamTest, ReadingTable) {
    const std::string long_line(150, 'x');
    const std::vector<read_case> cases = {
        {"crlf and lf both end a line", "one\r\ntwo\nthree\r\n", 100, {"one\n", "two\n", "three\n"}},
        {"stray cr dropped", "a\rb\r\r\nc\r", 100, {"ab\n", "c"}},
        {"ctrl-z ends the data", "one\r\ntw\x1ao\r\nthree\r\n", 100, {"one\n", "tw"}},
        {"last line without newline", "one\nlast", 100, {"one\n", "last"}},
        {"empty file", "", 100, {}},
        {"only ctrl-z", "\x1a\r\nmore", 100, {}},
        {"nul bytes are data", std::string("a\0b\n\0\n", 6), 100, {std::string("a\0b\n", 4), std::string("\0\n", 2)}},
        {"long line in pieces of n-1", long_line + "\r\n", 100, {long_line.substr(0, 99), long_line.substr(99) + "\n"}},
        {"98 characters and newline fit", std::string(98, 'y') + "\n", 100, {std::string(98, 'y') + "\n"}},
        {"99 characters split before the newline", std::string(99, 'z') + "\n", 100, {std::string(99, 'z'), "\n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pieces(c.bytes, c.n), c.want) << c.name << ": " << escaped(c.bytes);
    }
}

TEST_F(TextStreamTest, CrossesBlockBoundariesWithCrsAndCtrlZ) {
    // Lines that straddle the stream's blocks, CR LF pairs cut between blocks,
    // and a Ctrl-Z far in.
    std::string bytes;
    std::vector<std::string> want;
    for (int i = 0; i < 40000; ++i) {
        // The 0 to 36 dots vary the line length, so that line ends fall at shifting offsets over
        // about 1.19 million bytes. The longest line has 47 characters with its newline, well
        // under 99, so each line is one piece.
        std::string text = "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.');
        bytes += text + "\r\n";
        want.push_back(text + "\n");
    }
    bytes += "\x1a tail that is never read\r\n";
    const auto got = pieces(bytes, 100);
    // The count is checked first and stops the test, so a lost or extra line is reported before
    // 40000 strings are compared.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
}

// What a read stream saw of its file's raw bytes once its text is read:
// every byte up to its limit counted and summed as checksum_file sums
// them, and whether anything but end marks follows the first one.
TEST_F(TextStreamTest, RawBytesOfOneRead) {
    const std::string big = std::string(200000, 'b') + "\r\n";
    const struct {
        const char* name;
        std::string bytes;
        // The limit counts raw bytes from the start of the file, CRs and end marks included.
        std::int64_t limit;  // -1: none
        // Raw bytes, not text: "one\r\n", the mark and "two\r\n" make 5 + 1 + 5 = 11, although the
        // text ends after "one\n".
        std::int64_t count;
        bool data_after;
    } cases[] = {
        {"no end mark", "one\r\ntwo\r\n", -1, 10, false},
        {"end marks alone after the text", "one\r\n\x1a\x1a", -1, 7, false},
        {"text after the end mark", "one\r\n\x1atwo\r\n", -1, 11, true},
        {"text after the end mark, past a block", big + "\x1a" + big, -1, 2 * 200002 + 1, true},
        {"a limit: bytes written later are not read", "one\r\ntwo\r\n", 5, 5, false},
        {"a limit before the text after the mark", "one\r\n\x1a\x1atwo", 7, 7, false},
        {"an empty file", "", -1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(drive_a / "IN.TXT", c.bytes);
        dos::stream* fp = dos::fopen("a:in.txt", "r");
        ASSERT_NE(fp, nullptr);
        // Set before the first read, so that no byte past the limit has been taken in yet.
        if (c.limit >= 0) dos::flimit(fp, c.limit);
        char buf[100];
        std::size_t len = 0;
        // The pieces themselves are not wanted; reading to the end is what makes the count and sum
        // complete for fbytes.
        while (dos::fgets(buf, sizeof buf, fp, &len) != nullptr) {
        }
        dos::stream_bytes seen;
        EXPECT_EQ(dos::fbytes(fp, &seen), 0);
        dos::fclose(fp);
        EXPECT_EQ(seen.count, c.count);
        EXPECT_EQ(seen.data_after, c.data_after);
        dos::content_sum sum;
        // Sums only the first c.count bytes of the file, so a limited stream is compared with the
        // same stretch: 5 bytes of "one\r\ntwo\r\n", not 10.
        EXPECT_EQ(dos::checksum_file("a:in.txt", c.count, &sum), 0);
        EXPECT_EQ(seen.checksum, sum);
    }
    // A write stream: the bytes it put out, CR LF and all.
    dos::stream* out = dos::fopen("a:out.txt", "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dos::fputs("one\ntwo\n", out), 0);
    EXPECT_EQ(dos::fwrite_piece("three\n", 6, out), 0);
    dos::stream_bytes wrote;
    // Asked while the stream is still open, since fclose ends it; the file is compared only after
    // the close.
    EXPECT_EQ(dos::fbytes(out, &wrote), 0);
    EXPECT_EQ(dos::fclose(out), 0);
    EXPECT_EQ(read_file(drive_a / "OUT.TXT"), "one\r\ntwo\r\nthree\r\n");
    // 5 + 5 + 7 bytes: each of the three newlines went out as two.
    EXPECT_EQ(wrote.count, 17);
    dos::content_sum sum;
    EXPECT_EQ(dos::checksum_file("a:out.txt", 17, &sum), 0);
    EXPECT_EQ(wrote.checksum, sum);
    // One not summed writes the same bytes, and gives no sum to be taken
    // for its own.
    out = dos::fopen("a:out.txt", "a");
    ASSERT_NE(out, nullptr);
    dos::fno_sum(out);
    EXPECT_EQ(dos::fputs("four\n", out), 0);
    // `wrote` still holds the figures of the earlier stream, so the result has to be checked
    // before they are used.
    EXPECT_EQ(dos::fbytes(out, &wrote), -1);
    EXPECT_EQ(dos::fclose(out), 0);
    EXPECT_EQ(read_file(drive_a / "OUT.TXT"), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST_F(TextStreamTest, WritingPutsCrLfAndAddsNothing) {
    dos::stream* fp = dos::fopen("a:out.txt", "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(dos::fputs("one\ntwo", fp), 0);
    EXPECT_EQ(dos::fputs("\n\nend", fp), 0);
    // The length is passed because the text holds a NUL, at which fputs would stop. Its 4
    // characters become 5 bytes, and the whole file 20.
    EXPECT_EQ(dos::fwrite_text("n\0l\n", 4, fp), 0);
    EXPECT_EQ(dos::fsync(fp), 0);
    EXPECT_EQ(dos::fclose(fp), 0);
    EXPECT_EQ(escaped(read_file(drive_a / "OUT.TXT")), escaped(std::string("one\r\ntwo\r\n\r\nendn\0l\r\n", 20)));
}

TEST_F(TextStreamTest, AppendKeepsWhatTheFileHeld) {
    write_file(drive_a / "JAN92.DRY", "old\r\n");
    dos::stream* fp = dos::fopen("a:jan92.dry", "a");
    ASSERT_NE(fp, nullptr);
    dos::fputs("new\n", fp);
    ASSERT_EQ(dos::fclose(fp), 0);
    EXPECT_EQ(read_file(drive_a / "JAN92.DRY"), "old\r\nnew\r\n");
}

// Raw bytes from an offset, to the end or for a length, with no text
// conversion; a file that ends before the length asked for is a failure.
TEST_F(TextStreamTest, RawAppendCopiesARangeByteForByte) {
    // The length is given because of the NUL inside. "head\r\n" fills offsets 0 to 5, "tail",
    // Ctrl-Z, NUL and newline 6 to 12, and "rest" 13 to 16, so offset 17 is the end.
    const std::string source("head\r\ntail\x1a\0\nrest", 17);
    write_file(drive_a / "SRC.BIN", source);
    struct raw_case {
        std::int64_t offset;
        // -1 means to the end of the source; 0 copies nothing and succeeds.
        std::int64_t length;
        int result;
        std::string appended;
    };
    const raw_case cases[] = {
        {6, -1, 0, source.substr(6)},   // to the end
        {6, 7, 0, source.substr(6, 7)}, // a range
        {6, 0, 0, ""},
        {17, -1, 0, ""},
        {13, 5, -1, source.substr(13)},  // the file ends first
    };
    for (const raw_case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.offset) + " for " + std::to_string(c.length));
        write_file(drive_a / "OUT.BIN", "before\r\n");
        dos::stream* fp = dos::fopen("a:out.bin", "a");
        ASSERT_NE(fp, nullptr);
        // From 13 for 5 only the 4 bytes of "rest" are left: the call returns -1, yet those 4 are
        // appended.
        EXPECT_EQ(dos::fappend_raw(fp, "a:src.bin", c.offset, c.length), c.result);
        // A source that is too short is no write error of the stream, so the close still succeeds.
        EXPECT_EQ(dos::fclose(fp), 0);
        EXPECT_EQ(escaped(read_file(drive_a / "OUT.BIN")), escaped("before\r\n" + c.appended));
    }
}

TEST_F(TextStreamTest, WriteErrorReachesTheCaller) {
    // /dev/full fails every write with ENOSPC, as a full disk does.
    if (!vantel_test::posix_host()) GTEST_SKIP() << "needs the POSIX device /dev/full";
    // Makes "d:full" lead to /dev/full.
    vantel_test::set_env("VANTEL_DRIVE_D", "/dev");
    dos::stream* fp = dos::fopen("d:full", "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(dos::fputs("buffered\n", fp), 0) << "held in the buffer so far";
    // The failure of the buffered bytes shows first here, so a caller that ignores the result of
    // fclose would miss it.
    EXPECT_EQ(dos::fclose(fp), -1);

    fp = dos::fopen("d:full", "w");
    ASSERT_NE(fp, nullptr);
    const std::string big(300 * 1024, 'x');
    EXPECT_EQ(dos::fputs(big.c_str(), fp), -1) << "a write past the buffer meets the error at once";
    EXPECT_TRUE(dos::ferror(fp));
    // The error sticks: even a few characters, which the buffer could hold, are refused after it.
    EXPECT_EQ(dos::fputs("more", fp), -1);
    EXPECT_EQ(dos::fclose(fp), -1);

    fp = dos::fopen("d:full", "w");
    ASSERT_NE(fp, nullptr);
    dos::fputs("x\n", fp);
    // fsync pushes the buffer out, so the error is told while the stream is still open.
    EXPECT_EQ(dos::fsync(fp), -1);
    dos::fclose(fp);
}

TEST_F(TextStreamTest, ReadErrorIsToldApartFromTheEnd) {
    // Reading /proc/self/mem from its start fails with EIO.
    if (!vantel_test::posix_host()) GTEST_SKIP() << vantel_test::skip_reason::no_proc_self_mem;
    vantel_test::set_env("VANTEL_DRIVE_C", "/proc/self");
    dos::stream* fp = dos::fopen("c:mem", "r");
    // The open itself succeeds; only the read fails.
    ASSERT_NE(fp, nullptr);
    char buf[100];
    EXPECT_EQ(dos::fgets(buf, sizeof buf, fp), nullptr);
    EXPECT_TRUE(dos::ferror(fp));
    dos::fclose(fp);

    write_file(drive_a / "END.TXT", "x");
    fp = dos::fopen("a:end.txt", "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_NE(dos::fgets(buf, sizeof buf, fp), nullptr);
    // The same null as for the failed read above, but with ferror false: a plain end.
    EXPECT_EQ(dos::fgets(buf, sizeof buf, fp), nullptr);
    EXPECT_FALSE(dos::ferror(fp));
    dos::fclose(fp);
}

TEST_F(TextStreamTest, OpenRefusesWhatDosRefuses) {
    EXPECT_EQ(dos::fopen("a:missing.txt", "r"), nullptr);
    fs::create_directories(drive_a / "FOLDER");
    EXPECT_EQ(dos::fopen("a:folder", "r"), nullptr);
    EXPECT_EQ(dos::fopen("a:folder", "w"), nullptr);
    write_file(drive_a / "RO.TXT", "keep\r\n");
    ASSERT_EQ(dos::set_read_only("a:ro.txt", true), 0);
    EXPECT_EQ(dos::fopen("a:ro.txt", "w"), nullptr);
    EXPECT_EQ(dos::fopen("a:ro.txt", "a"), nullptr);
    EXPECT_NE(dos::fopen("a:ro.txt", "r"), nullptr);
    // The stream opened for reading above was not kept in a variable, so this is what closes it.
    dos::close_all_streams();
    // A "w" open that emptied the file before being refused would show here.
    EXPECT_EQ(read_file(drive_a / "RO.TXT"), "keep\r\n");
    EXPECT_EQ(dos::fopen("a:x.txt", "rw"), nullptr);
}

TEST_F(TextStreamTest, NewFileGetsThePermissionsItIsCreatedWith) {
    // This process's umask, as a file created with the default shows it.
    dos::stream* fp = dos::fopen("a:plain.txt", "w");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(dos::fclose(fp), 0);
    dos::file_mode plain = 0;
    ASSERT_EQ(dos::mode_of("a:plain.txt", &plain), 0);
    const bool posix = vantel_test::posix_host();
    // The bits missing from the plain file are the umask: with a default of 0666, a file that
    // comes out as 0644 gives 0022.
    const dos::file_mode umask = posix ? dos::default_file_mode & ~plain : 0;
    // What a host without permission bits keeps of them: the read-only
    // attribute.
    auto kept = [&](dos::file_mode mode) { return posix ? mode & ~umask : (mode & 0200) != 0 ? 0666u : 0444u; };

    struct create_case {
        const char* name;
        const char* mode;
        dos::file_mode create;
    };
    const create_case cases[] = {
        {"a:W600.TXT", "w", 0600},
        {"a:A640.TXT", "a", 0640},
        {"a:WX604.TXT", "wx", 0604},
        {"a:W444.TXT", "w", 0444},
        {"a:AFTER.TXT", "a", dos::default_file_mode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fp = dos::fopen(c.name, c.mode, c.create);
        ASSERT_NE(fp, nullptr);
        dos::file_mode got = 0;
        ASSERT_EQ(dos::mode_of(c.name, &got), 0);
        EXPECT_EQ(got, kept(c.create)) << "from its creation, before a byte is written, whatever was created before";
        // Mode 2 asks for writing, which must be allowed just when the owner-write bit was given;
        // 0444 lacks it.
        EXPECT_EQ(dos::access(c.name, 2) == 0, (c.create & 0200) != 0);
        EXPECT_EQ(dos::fputs("x\n", fp), 0);
        EXPECT_EQ(dos::fclose(fp), 0) << "the stream that created a read-only file writes it";
        // Skips the "a:" to get the host's file name.
        EXPECT_EQ(read_file(drive_a / (std::string(c.name + 2))), "x\r\n");
    }
    // A file that exists keeps its own permissions.
    fp = dos::fopen("a:W600.TXT", "w", 0666);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(dos::fclose(fp), 0);
    dos::file_mode got = 0;
    ASSERT_EQ(dos::mode_of("a:W600.TXT", &got), 0);
    // Still 0600 and not the 0666 asked for: the create mode counts only for a file that the open
    // makes.
    EXPECT_EQ(got, kept(0600));
    EXPECT_EQ(dos::mode_of("a:none.txt", &got), -1);
    ASSERT_EQ(dos::set_read_only("a:W444.TXT", false), 0);
}

TEST_F(TextStreamTest, EndingTheProgramFlushesOpenStreams) {
    // The block runs in a child process and never closes its stream, so the text can reach the
    // file only through dos::exit. The low byte of 0x100 is 0, the exit code expected.
    EXPECT_EXIT(
        {
            dos::stream* fp = dos::fopen("a:left.txt", "w");
            dos::fputs("written before the end\n", fp);
            dos::exit(0x100);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(drive_a / "LEFT.TXT"), "written before the end\r\n");
}

}  // namespace
