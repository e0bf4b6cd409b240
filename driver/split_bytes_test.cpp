// The diary read in place and written as it stands, against a plain account
// of the text streams: every piece that fgets with a size of 100 gives on
// the diary's text (CR dropped, 0x1A ending it), and each newline written as
// CR LF. The inputs put the stream's block boundaries on CRs, LFs and 0x1A,
// and mix every kind of line end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/archived_blocks.h"
#include "driver/diary_blocks.h"
#include "driver/journal.h"
#include "driver/run_end.h"
#include "driver/split_diary.h"
#include "support/get_date.h"
#include "tests/model.h"
#include "tests/scratch.h"

namespace {

using vantel_test::crlf;
using vantel_test::escaped;
using vantel_test::files_under;
using vantel_test::read_file;
using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;

constexpr std::size_t block = dos::stream_block_size;

// ---- The plain account

// The diary's text: up to its first 0x1A, every CR dropped.
std::string text_of(const std::string& raw) {
    std::string text;
    for (char c : raw) {
        if (c == '\x1a') break;
        if (c != '\r') text += c;
    }
    return text;
}

// The pieces that fgets with a size of 100 gives for `raw`.
std::vector<std::string> pieces_of(const std::string& raw) {
    const std::string text = text_of(raw);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = 0;
        while (n < piece_size && at + n < text.size() && text[at + n] != '\n') ++n;
        if (n < piece_size && at + n < text.size()) ++n;  // the newline
        out.push_back(text.substr(at, n));
        at += n;
    }
    return out;
}

// The fields of a date line as strtok cuts a copy of it, read by atoi.
bool plain_date_fields(const std::string& line, std::int32_t* month, std::int32_t* year) {
    char copy[100];
    std::memcpy(copy, line.data(), line.size());
    copy[line.size()] = '\0';
    char* field[3] = {nullptr, nullptr, nullptr};
    char* p = std::strtok(copy, "/");
    for (int i = 0; i < 3 && p != nullptr; ++i, p = std::strtok(nullptr, "/")) field[i] = p;
    if (field[1] == nullptr || field[2] == nullptr) return false;
    *month = dos::atoi(field[1]);
    *year = dos::atoi(field[2]);
    return true;
}

// ---- The inputs

struct raw_case {
    std::string name;
    std::string bytes;
};

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Ordinary entries, CR LF, to at least `size` bytes; then cut to it.
std::string filler(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out = "Tu 05/05/92\r\n";
    while (out.size() < size) {
        const int month = static_cast<int>(rng() % 12) + 1;
        if (rng() % 8 == 0) {
            char date[16];
            std::snprintf(date, sizeof date, "Fr %02d/%02d/%02d\r\n", static_cast<int>(rng() % 28) + 1, month,
                          91 + static_cast<int>(rng() % 3));
            out += date;
        } else {
            out += std::string(rng() % 70, static_cast<char>('a' + rng() % 26)) + "\r\n";
        }
    }
    out.resize(size);
    return out;
}

// `bytes` written over `raw` so that their byte `at_in` lands at `offset`.
std::string placed(std::string raw, std::size_t offset, const std::string& bytes, std::size_t at_in) {
    raw.replace(offset - at_in, bytes.size(), bytes);
    return raw;
}

// A diary of random lines: every kind of line end, long lines, NULs and
// slashes, and at times a last line without its end, or end marks after.
std::string random_diary(std::mt19937& rng, std::size_t size, bool end_marks) {
    static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", "\n\r", ""};
    static const char alphabet[] = "ab /09\t\0x";
    std::string out = "Mo 01/04/92\r\n";
    while (out.size() < size) {
        const auto kind = rng() % 10;
        if (kind < 3) {
            char date[16];
            std::snprintf(date, sizeof date, "%c%c %02d/%02d/%02d", 'A' + static_cast<int>(rng() % 26),
                          'a' + static_cast<int>(rng() % 26), static_cast<int>(rng() % 31),
                          static_cast<int>(rng() % 14), 90 + static_cast<int>(rng() % 4));
            out += date;
        } else {
            std::size_t n = rng() % 4 == 0 ? rng() % 400 : rng() % 60;
            if (rng() % 50 == 0) n = 97 + rng() % 5;  // around the piece's size
            for (std::size_t i = 0; i < n; ++i) out += alphabet[rng() % (sizeof alphabet - 1)];
        }
        out += ends[rng() % (sizeof ends / sizeof ends[0])];
    }
    out.resize(size);
    if (end_marks && rng() % 2 == 0) out += std::string(1 + rng() % 3, '\x1a');
    return out;
}

// Inputs that the split runs on: each starts with a date line, and nothing
// but 0x1A follows a first 0x1A.
std::vector<raw_case> diaries() {
    std::vector<raw_case> cases = {
        {"crlf lines", "Tu 05/05/92\r\nmay\r\nMo 01/06/92\r\njune\r\n"},
        {"lf lines", "Tu 05/05/92\nmay\nMo 01/06/92\njune\n"},
        {"lone crs", "Tu 05/05/92\r\nm\ra\ry\r\nMo 01/06/92\r\r\nju\rne\r"},
        {"cr lf cr", "Tu 05/05/92\r\n\r\r\n\n\rx\r\n"},
        {"no last line end", "Tu 05/05/92\r\nmay"},
        {"date line last without its end", "Mo 01/06/92\r\njune\r\nTu 16/04/92x"},
        {"end marks", "Tu 05/05/92\r\nmay\r\n\x1a\x1a"},
        {"end mark in a line", "Tu 05/05/92\r\nma\x1a"},
        {"nul bytes", std::string("Tu 05/05/92\r\na\0b\r\nT\0 16/05/92\r\nc\r\n", 33)},
        {"a date line with a cr in it", "Tu 05/0\r5/92\r\nx\r\nTu 05/05/9\r2\r\ny\r\n"},
        {"line of 98, 99 and 100 characters",
         "Tu 05/05/92\r\n" + std::string(98, 'a') + "\r\n" + std::string(99, 'b') + "\r\n" + std::string(100, 'c') +
             "\r\nMo 01/06/92\r\n" + std::string(99, 'd') + "\n" + std::string(99, 'e') + "\r\r\n"},
        {"line of a date line's length across pieces", "Tu 05/05/92\r\n" + std::string(87, 'x') + "Tu 16/04/92\r\nz\r\n"},
        {"a line longer than a block", "Tu 05/05/92\r\n" + std::string(block + 300, 'L') + "\r\nMo 01/06/92\r\nj\r\n"},
        {"undated date lines amid archived and kept blocks",
         repeat("Tu 05/05/92\r\nmay\r\nab 0 9x 09\r\nundated\r\nTu 07/05/92\r\nmay again\r\nWe 03/03/91\r\n"
                "mar\r\nMo 01/06/92\r\njune\r\nab 0 9x 09\r\nundated\r\nMo 02/06/92\r\njune again\r\n",
                20000)},
        {"many archived months", repeat("Tu 05/05/92\r\nmay\r\nWe 03/03/91\r\nmar\r\nMo 01/06/92\r\njune\r\n", 40000)},
    };
    // The block boundary on each byte of a CR LF, a lone CR or LF, a CR CR
    // LF, and on a date line's parts.
    const std::string base = filler(3 * block + 5000, 7);
    const struct {
        const char* what;
        std::string bytes;
        std::size_t at;
    } seams[] = {
        {"cr lf split by the boundary", "x\r\nx", 2},
        {"cr lf just before the boundary", "x\r\nx", 3},
        {"cr lf just after the boundary", "x\r\nx", 1},
        {"lone cr last in a block", "x\rx", 1},
        {"lone cr first in a block", "x\rx", 2},
        {"lone lf first in a block", "x\nx", 2},
        {"lone lf last in a block", "x\nx", 1},
        {"cr cr lf over the boundary", "x\r\r\nx", 2},
        {"cr cr lf with the lf after", "x\r\r\nx", 3},
        {"lf cr over the boundary", "x\n\rx", 2},
        {"a date line over the boundary", "\r\nTu 05/03/92\r\nmarch\r\n", 8},
        {"a date line's cr last in a block", "\r\nTu 05/03/92\r\nmarch\r\n", 14},
        {"a date line's lf first in a block", "\r\nTu 05/03/92\r\nmarch\r\n", 15},
    };
    for (const auto& s : seams)
        for (std::size_t k = 1; k <= 2; ++k) cases.push_back({s.what, placed(base, k * block, s.bytes, s.at)});
    // End marks on the boundary, and after it across more blocks.
    cases.push_back({"an end mark first in a block", base.substr(0, block) + "\x1a"});
    cases.push_back({"an end mark last in a block", base.substr(0, block - 1) + std::string(block + 7, '\x1a')});
    cases.push_back({"diary of a block's size", base.substr(0, block)});
    cases.push_back({"diary a byte past a block", base.substr(0, block - 1) + "\r\n"});
    // Larger than the look-ahead, archived throughout or only here and there.
    cases.push_back({"dense archived months", filler(5u << 20, 11)});
    std::string sparse = "Mo 01/06/92\r\n";
    while (sparse.size() < (6u << 20)) {
        sparse += repeat("kept line of the current month\r\n", 3500);
        sparse += "Tu 05/05/92\r\narchived\r\nMo 01/06/92\r\n";
    }
    cases.push_back({"sparse archived months", sparse});
    // The same with LF line ends, which the stream hands out as text, and
    // with a stray CR in a kept line now and then.
    std::string lf;
    for (char ch : sparse)
        if (ch != '\r') lf += ch;
    cases.push_back({"sparse archived months, lf", lf});
    std::string stray = sparse;
    for (std::size_t at = block / 3; at < stray.size(); at += block + 4321) {
        const std::size_t nl = stray.find("line of", at);
        if (nl != std::string::npos) stray.insert(nl, "\r");
    }
    cases.push_back({"sparse archived months, a stray cr", stray});
    std::mt19937 rng(20240607);
    for (int i = 0; i < 40; ++i) {
        const std::size_t size = i < 20 ? 13 + rng() % 3000 : (1 + rng() % 3) * block - 3 + rng() % 7;
        cases.push_back({"random " + std::to_string(i), random_diary(rng, size, true)});
    }
    return cases;
}

// ---- The reading

class SplitBytesTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        journal_for(rs, "c:\\system\\diary.dry");
        // A failure ends through this test's own run state, as a run's does
        // through its own: never through one that an earlier test left.
        set_up_run_end(rs);
    }

    void TearDown() override {
        dos::set_exit_action(nullptr, nullptr);
        ScratchTest::TearDown();
    }

    dos::stream* open_diary(const std::string& bytes) {
        write_file(diary, bytes);
        dos::stream* fp = dos::fopen("c:\\system\\diary.dry", "r");
        EXPECT_NE(fp, nullptr);
        return fp;
    }

    run_state rs;
};

// The text of a piece as next_piece gives it.
std::string text_of(const dos::text_piece& p) {
    if (!p.as_is || !p.ends_line) return std::string(p.bytes, p.size);
    return std::string(p.bytes, p.len - 1) + "\n";
}

TEST_F(SplitBytesTest, PiecesInPlaceAreThoseOfFgetsAndWriteTheSameBytes) {
    std::vector<raw_case> cases = diaries();
    // Bytes that the split would refuse, for the stream alone.
    std::mt19937 rng(99);
    for (int i = 0; i < 10; ++i) {
        std::string raw = random_diary(rng, (1 + rng() % 2) * block + rng() % 5 - 2, false);
        raw.insert(rng() % raw.size(), "\x1a" + random_diary(rng, 200, false));
        cases.push_back({"data after the end mark " + std::to_string(i), raw});
    }
    const std::string ordinary = filler(2 * block, 3);
    cases.push_back({"an end mark amid ordinary lines", placed(ordinary, block / 2, "\x1a", 0)});
    cases.push_back({"an end mark amid a line", placed(ordinary, block + 5, "ab\x1a", 2)});
    cases.push_back({"only an end mark", "\x1a"});
    cases.push_back({"an lf alone", "\n"});
    cases.push_back({"a cr alone", "\r"});
    for (const raw_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> want = pieces_of(c.bytes);
        dos::stream* fp = open_diary(c.bytes);
        dos::stream* out = dos::fopen("a:out.txt", "w");
        ASSERT_NE(out, nullptr);
        // Every block held while the reading goes on: what it holds stays.
        struct held {
            std::shared_ptr<const void> pin;
            const char* at;
            std::string bytes;
        };
        std::vector<held> kept;
        std::vector<std::string> got;
        std::string bytes_mismatch;
        dos::text_piece p;
        while (next_piece(fp, &p)) {
            got.push_back(text_of(p));
            if (p.size != p.len + (p.as_is && p.ends_line ? 1 : 0) || p.ends_line != (got.back().back() == '\n'))
                bytes_mismatch = escaped(got.back());
            // An archived block's bytes, as the archive would get them.
            archive_block from_piece;
            archive_block from_text;
            from_piece.add(p);
            from_text.add(got.back().data(), got.back().size());
            EXPECT_EQ(escaped(from_piece.bytes), escaped(from_text.bytes));
            EXPECT_EQ(from_piece.lines, from_text.lines);
            if (std::shared_ptr<const void> pin = dos::fpin(fp))
                kept.push_back(held{std::move(pin), p.bytes, std::string(p.bytes, p.size)});
            ASSERT_EQ(dos::fwrite_piece(p, out), 0);
        }
        EXPECT_FALSE(dos::ferror(fp));
        dos::stream_bytes seen;
        EXPECT_EQ(dos::fbytes(fp, &seen), 0);
        EXPECT_EQ(seen.count, static_cast<std::int64_t>(c.bytes.size()));
        dos::fclose(fp);
        EXPECT_EQ(dos::fclose(out), 0);
        EXPECT_EQ(bytes_mismatch, "") << "a piece's bytes and characters disagree";
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(escaped(got[i]), escaped(want[i])) << "piece " << i;
        std::string all;
        for (const std::string& w : want) all += w;
        EXPECT_TRUE(read_file(drive_a / "OUT.TXT") == crlf(all)) << "the bytes written differ";
        std::size_t moved = 0;
        for (const held& h : kept) moved += std::string(h.at, h.bytes.size()) != h.bytes ? 1u : 0u;
        EXPECT_EQ(moved, 0u) << "a held block was read over";
    }
}

TEST_F(SplitBytesTest, SplitWritesWhatThePlainAccountWrites) {
    std::strcpy(MONTH, "06");
    std::strcpy(YEAR, "92");
    for (const raw_case& c : diaries()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        // What goes where: the walk on the plain account's pieces.
        vantel_test::file_map want;
        block_walk walk = start_walk();
        std::string kept;
        bool archived = false;
        for (const std::string& p : pieces_of(c.bytes)) {
            walk.last_kept = false;  // every date line read in full here
            const piece fate = walk_piece(walk, p.data(), p.size());
            ASSERT_NE(fate.fate, piece_fate::corrupt);
            if (fate.fate == piece_fate::archived) {
                want[std::string(walk.perge_file + 2)] += crlf(p);
                archived = true;
            } else {
                kept += p;
            }
        }
        ::testing::internal::CaptureStdout();
        split_result made;
        split_diary(rs, open_diary(c.bytes), "c:\\system\\VANTEL.NEW", &made);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(made.archived, archived);
        EXPECT_EQ(made.read.count, static_cast<std::int64_t>(c.bytes.size()));
        if (archived) {
            EXPECT_TRUE(read_file(replacement()) == crlf(kept)) << "the new diary differs";
            EXPECT_EQ(made.made.count, static_cast<std::int64_t>(crlf(kept).size()));
        } else {
            EXPECT_FALSE(fs::exists(replacement()));
        }
        forget_journal(rs);
        fs::remove(replacement());
        vantel_test::file_map got;
        for (const auto& [name, bytes] : files_under(drive_a))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DRY") == 0) got[name] = bytes;
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [name, bytes] : want) {
            const auto it = got.find(name);
            ASSERT_NE(it, got.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " differs: " << it->second.size() << " bytes, not "
                                             << bytes.size();
        }
    }
}

TEST(DateFieldsTest, InPlaceAsOnACutCopy) {
    std::vector<std::string> lines = {
        "Tu 05/05/92\n", "Tu 05/05/92\r", "Tu 05/05/\n", "Tu 05//92/\n", "//05//92//\n", "Tu 05/ 6/-3\n",
        "Tu 05/+7/ 9\n", "Tu 05/\t7/\v9\n", "Tu 05/05\n", "no slashes\n", std::string("Tu 05/\0/92\n", 11),
        std::string("Tu 05/1\0/92\n", 12), std::string("T\0 05/05/92\n", 12), "///////////\n", "a/b/c/d/e/f\n",
        "Tu 05/99999999999/92\n", "Tu 05/-/+\n", "/5/6\n", "x/\r/\n", "x/\n/\r",
    };
    std::mt19937 rng(5);
    static const char alphabet[] = "/0123456789+- \t\r\nx\0";
    for (int i = 0; i < 5000; ++i) {
        std::string line;
        for (int k = 0; k < 11; ++k) line += alphabet[rng() % (sizeof alphabet - 1)];
        lines.push_back(line + (rng() % 2 == 0 ? "\n" : "\r"));
    }
    for (const std::string& line : lines) {
        std::int32_t want_month = -1, want_year = -1, month = -1, year = -1;
        const bool want = plain_date_fields(line, &want_month, &want_year);
        EXPECT_EQ(date_fields(line.data(), line.size(), &month, &year), want) << escaped(line);
        if (want) {
            EXPECT_EQ(month, want_month) << escaped(line);
            EXPECT_EQ(year, want_year) << escaped(line);
        }
    }
}

// A walk reads a date line's fields from the last one's when the two agree
// from their first "/" on: date lines one after another, each made from the
// one before with a byte changed before, at or after that "/" (a NUL, a
// "/", a digit), and a last one without its newline, read as date_fields
// reads each alone.
TEST(DateFieldsTest, AWalkReadsEachDateLineAsAlone) {
    // Lines whose first "/" moves on to another, after which they agree;
    // a NUL that ends the text before the second field, or after it.
    std::vector<std::string> lines = {"ab/12/34/56\n", "abx12/34/56\n", "ab/12/34/56\n", "a//12/34/56\n",
                                      "ab/12/34/56\n", std::string("ab\0" "12/34/56\n", 12), "ab/12/34/56\n",
                                      std::string("ab/12/3\0/56\n", 12), "ab/12/34/56\n", "/b/12/34/56\n"};
    std::mt19937 rng(11);
    static const char alphabet[] = "//0123456789+- x\0";
    std::string line = "Tu 05/05/92\n";
    for (int i = 0; i < 20000; ++i) {
        line[rng() % 11] = alphabet[rng() % (sizeof alphabet - 1)];
        if (rng() % 4 == 0) line[rng() % 5] = '/';
        if (rng() % 8 == 0) line[rng() % 11] = 'x';  // fewer NULs, for lines of three fields
        line[9] = static_cast<char>('0' + rng() % 10);  // a date line's digits
        line[10] = static_cast<char>('0' + rng() % 10);
        lines.push_back(line);
    }
    // A last line without its newline, whose year is a digit longer than
    // the line before's.
    lines.push_back("Tu 16/05/92\n");
    lines.push_back("Tu 16/05/921");
    block_walk walk = start_walk();
    for (const std::string& l : lines) {
        std::int32_t want_month = 0, want_year = 0;
        const bool dated = plain_date_fields(l, &want_month, &want_year);
        const piece p = walk_piece(walk, l.data(), l.size());
        ASSERT_NE(p.fate, piece_fate::corrupt);
        ASSERT_EQ(walk.dated, dated) << escaped(l);
        if (dated) {
            ASSERT_EQ(walk.month, want_month) << escaped(l);
            ASSERT_EQ(walk.year, want_year) << escaped(l);
        }
    }
}

}  // namespace
