// The diary split on real files: what goes where, what is printed, and what
// a failure leaves behind.
#include "driver/split_diary.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/journal.h"
#include "driver/run_end.h"
#include "support/get_date.h"
#include "tests/model.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"

namespace {

// `text` in lower case, with '/' as '\\'.
std::string folded(std::string text) {
    // The cast to unsigned char comes first because std::tolower is undefined for a negative char,
    // which a byte above 0x7F can be in a host path. "C:/Tmp" comes out as "c:\tmp".
    for (char& c : text) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using vantel_test::crlf;
using vantel_test::escaped;
using vantel_test::files_under;
using vantel_test::read_file;
using vantel_test::ScratchTest;
using vantel_test::write_file;
namespace fs = std::filesystem;
using file_map = std::map<std::string, std::string>;

// One row of the table test. The key "NEW" in `want` is no file of drive A: but holds the bytes
// the new diary should have; the loop compares it apart and leaves it out of the count of
// archives. In a row that archives nothing, "NEW" only says that a line stays, since no new diary
// is made then.
struct split_case {
    const char* name;
    const char* month;
    const char* year;
    std::string diary;  // the diary's bytes
    std::string out;    // what the split prints
    file_map want;      // drive A: afterwards
    // Defaulted, so that a row which starts from an empty drive A: can leave it out.
    file_map before = {};  // drive A: before
};

class SplitTest : public ScratchTest {
protected:
    // Sets the current month and year that the split judges every block against, so it has to run
    // before split_diary. Both are text of two digits, as in "06" and "92", copied into globals: a
    // value stays in force until the next call.
    void stamp(const char* month, const char* year) {
        std::strcpy(MONTH, month);
        std::strcpy(YEAR, year);
    }

    void SetUp() override {
        ScratchTest::SetUp();
        journal_for(rs, "c:\\system\\diary.dry");
        // A failure ends through this test's own run state, as a run's does
        // through its own: never through one that an earlier test left.
        set_up_run_end(rs);
    }

    // The exit action is taken off while `rs` still exists: `rs` is a member of the fixture and
    // goes with it, so no exit action may be left to run after the test.
    void TearDown() override {
        dos::set_exit_action(nullptr, nullptr);
        ScratchTest::TearDown();
    }

    // Shared by all the rows of a table test that run in this process. A split run by
    // split_to_exit changes only the child process's copy, so there each row starts from the same
    // state.
    run_state rs;

    // The DOS name of the file that the tests look for on the host as drive_c / "SYSTEM" /
    // "VANTEL.NEW".
    static constexpr char new_diary[] = "c:\\system\\VANTEL.NEW";

    // Writes the diary anew and opens it. The stream is handed to split_diary, which closes it on
    // every path that returns, so the callers never close it. The check is an EXPECT because an
    // ASSERT returns without a value and can't stand in a function that returns one.
    dos::stream* open_diary(const std::string& bytes) {
        write_file(diary, bytes);
        dos::stream* fp = dos::fopen("c:\\system\\diary.dry", "r");
        EXPECT_NE(fp, nullptr);
        return fp;
    }

    // What a split that ended the program printed.
    struct printed {
        std::string out;  // standard output
        std::string err;  // standard error
    };

    // Runs a split that is expected to end the program, and returns what it
    // printed.
    printed split_to_exit(const char* month, const char* year, const std::string& bytes) {
        stamp(month, year);
        const fs::path out = root / "stdout.txt";
        const fs::path err = root / "stderr.txt";
        // The split runs in a child process, since its failure path ends the program. Its output
        // goes to files so that it can be compared byte for byte; "wb" keeps Windows from adding
        // CRs. Nothing is left for the matcher to see, hence its empty pattern, and only exit code
        // 1 is judged here. Should the split return, the abort ends the child by another way than
        // exit code 1 and the test fails; the flush before it saves what was printed, which abort
        // need not do.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                std::fflush(stderr);
                if (std::freopen(out.string().c_str(), "wb", stdout) == nullptr) std::abort();
                if (std::freopen(err.string().c_str(), "wb", stderr) == nullptr) std::abort();
                split_result made;
                split_diary(rs, open_diary(bytes), new_diary, &made);
                std::fflush(stdout);
                std::abort();  // the split was meant not to return
            },
            ::testing::ExitedWithCode(1), "");
        // Read before the files are removed: a test that calls this in a loop uses the same two
        // names again.
        printed p{read_file(out), read_file(err)};
        fs::remove(out);
        fs::remove(err);
        return p;
    }
};

TEST_F(SplitTest, BlocksGoToTheirMonthOrStay) {
    // Dates are day/month/year. A date line is 12 characters with its newline, so "Tu 05/05/92\n"
    // is one, while "Tue 16/06/92\n", with 13, is an entry line.
    const std::string may1 = "Tu 05/05/92\nfirst may\n";
    const std::string may2 = "Fr 15/05/92\nsecond may\n";
    const std::string june = "Mo 01/06/92\njune\n";
    // Longer than the split reads in one piece, so the row that uses it shows that every piece of
    // a line follows the first to the same file.
    const std::string long_line(150, 'L');
    // The year is compared before the month: under 06/92, 11/12/91 goes although 12 is above 6,
    // and 02/01/93 stays although 1 is below it. "Creating" is printed each time the walk names an
    // archive: March, April, March prints three lines for two files, while May, June, May prints
    // May once. In the row on long lines' tails, 99 characters come before "xx 16/07/93\n", whose
    // 12 would pass for a date line if read alone. The strings with NULs give their lengths (34 is
    // 16 + 18), as a plain literal would end at its first NUL.
    const std::vector<split_case> cases = {
        {"two May blocks then June", "06", "92", crlf(may1 + may2 + june),
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf(may1 + may2)}, {"NEW", crlf(june)}}},
        {"earlier year purged, later year and current month stay", "06", "92",
         "We 11/12/91\ndec\nTh 02/01/93\njan next year\nMo 01/06/92\njune\n",
         "Creating a:DEC91.DRY\nUpdating DIARY.DRY\n",
         {{"DEC91.DRY", crlf("We 11/12/91\ndec\n")},
          {"NEW", crlf("Th 02/01/93\njan next year\nMo 01/06/92\njune\n")}}},
        {"same month of two years", "06", "92", "Tu 01/01/91\na\nWe 01/01/92\nb\n",
         "Creating a:JAN91.DRY\nCreating a:JAN92.DRY\n",
         {{"JAN91.DRY", crlf("Tu 01/01/91\na\n")}, {"JAN92.DRY", crlf("We 01/01/92\nb\n")}}},
        {"year field 05", "06", "92", "Sat 10/3/05\nx\n", "Creating a:MAR5.DRY\n",
         {{"MAR5.DRY", crlf("Sat 10/3/05\nx\n")}}},
        {"a month needed again after a kept block", "06", "92", may1 + june + may2,
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf(may1 + may2)}, {"NEW", crlf(june)}}},
        {"a month needed again after another month", "06", "92",
         "Mo 02/03/92\nm1\nTh 02/04/92\na\nMo 09/03/92\nm2\n",
         "Creating a:MAR92.DRY\nCreating a:APR92.DRY\nCreating a:MAR92.DRY\n",
         {{"MAR92.DRY", crlf("Mo 02/03/92\nm1\nMo 09/03/92\nm2\n")}, {"APR92.DRY", crlf("Th 02/04/92\na\n")}}},
        {"months outside 1 to 12", "06", "92",
         "Tu 16/15/92\nstays\nTu 16/15/91\nm15\nTu 16/00/92\nm0\nTu 16/-3/91\nneg\n",
         "Updating DIARY.DRY\nCreating a:M15Y91.DRY\nCreating a:M0Y92.DRY\nCreating a:M-3Y91.DRY\n",
         {{"NEW", crlf("Tu 16/15/92\nstays\n")},
          {"M15Y91.DRY", crlf("Tu 16/15/91\nm15\n")},
          {"M0Y92.DRY", crlf("Tu 16/00/92\nm0\n")},
          {"M-3Y91.DRY", crlf("Tu 16/-3/91\nneg\n")}}},
        {"the century turn", "03", "00", "Fr 31/12/99\nlast century\nSa 01/01/00\nnew year\n",
         "Updating DIARY.DRY\nCreating a:JAN0.DRY\n",
         {{"NEW", crlf("Fr 31/12/99\nlast century\n")}, {"JAN0.DRY", crlf("Sa 01/01/00\nnew year\n")}}},
        {"empty diary", "06", "92", "", "", {}},
        {"every block stays", "06", "92", "Mo 01/06/92\na\nTu 02/07/92\nb\n", "Updating DIARY.DRY\n",
         {{"NEW", crlf("Mo 01/06/92\na\nTu 02/07/92\nb\n")}}},
        {"an entry line that passes for a date line", "06", "92", "Tu 16/05/92\nCall 1/2/93\nafter\n",
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf("Tu 16/05/92\n")}, {"NEW", crlf("Call 1/2/93\nafter\n")}}},
        {"a 12-character date text is an entry line", "06", "92", "Tu 16/05/92\nTue 16/06/92\n",
         "Creating a:MAY92.DRY\n", {{"MAY92.DRY", crlf("Tu 16/05/92\nTue 16/06/92\n")}}},
        {"last line of 11 characters without newline is an entry", "06", "92", "Mo 01/06/92\nx\nTu 16/05/92",
         "Updating DIARY.DRY\n", {{"NEW", crlf("Mo 01/06/92\nx\n") + "Tu 16/05/92"}}},
        {"last line of 12 characters without newline is a date line", "06", "92", "Mo 01/06/92\nx\nTu 16/04/92x",
         "Updating DIARY.DRY\nCreating a:APR92.DRY\n",
         {{"NEW", crlf("Mo 01/06/92\nx\n")}, {"APR92.DRY", "Tu 16/04/92x"}}},
        {"a long line travels whole in pieces", "06", "92", "Tu 16/05/92\n" + long_line + "\nMo 01/06/92\n",
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf("Tu 16/05/92\n" + long_line + "\n")}, {"NEW", crlf("Mo 01/06/92\n")}}},
        {"the tail of a long line is never a date line", "06", "92",
         "Tu 16/05/92\n" + std::string(99, 'e') + "xx 16/07/93\n",
         "Creating a:MAY92.DRY\n",
         {{"MAY92.DRY", crlf("Tu 16/05/92\n" + std::string(99, 'e') + "xx 16/07/93\n")}}},
        {"a date line without month or year fields starts an undated block that stays", "06", "92",
         "Tu 16/05/92\nmay\nabcdefghi12\nstays\nab/cdefgh12\nstays too\n",
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf("Tu 16/05/92\nmay\n")},
          {"NEW", crlf("abcdefghi12\nstays\nab/cdefgh12\nstays too\n")}}},
        {"nul bytes are data and count in the length", "06", "92",
         std::string("Tu 16/05/92\na\0b\nT\0 16/05/92\nafter\n", 34), "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf(std::string("Tu 16/05/92\na\0b\n", 16))},
          {"NEW", crlf(std::string("T\0 16/05/92\nafter\n", 18))}}},
        {"line ends and the end-of-text character", "06", "92",
         "Tu 16/05/92\r\nmay\r\r\nMo 01/06/92\njune\r\n\x1a\x1a",
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf("Tu 16/05/92\nmay\n")}, {"NEW", crlf("Mo 01/06/92\njune\n")}}},
        {"an archive left by an earlier run keeps its lines", "06", "92", may2 + june,
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf(may1) + crlf(may2)}, {"NEW", crlf(june)}},
         {{"MAY92.DRY", crlf(may1)}}},
        {"an archive without a final line end gets one before new lines", "06", "92", may2,
         "Creating a:MAY92.DRY\n", {{"MAY92.DRY", "Tu 05/05/92\r\nfirst may\r\n" + crlf(may2)}},
         {{"MAY92.DRY", "Tu 05/05/92\r\nfirst may"}}},
        {"an archive's end mark stays at its end", "06", "92", may2 + june,
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", crlf(may1) + crlf(may2) + "\x1a"}, {"NEW", crlf(june)}},
         {{"MAY92.DRY", crlf(may1) + "\x1a"}}},
        {"end marks after a last line without a line end", "06", "92", may2, "Creating a:MAY92.DRY\n",
         {{"MAY92.DRY", "Tu 05/05/92\r\nfirst may\r\n" + crlf(may2) + "\x1a\x1a"}},
         {{"MAY92.DRY", "Tu 05/05/92\r\nfirst may\x1a\x1a"}}},
        {"an archive that holds only an end mark", "06", "92", may2, "Creating a:MAY92.DRY\n",
         {{"MAY92.DRY", crlf(may2) + "\x1a"}}, {{"MAY92.DRY", "\x1a"}}},
        {"an archive with an end mark needed twice", "06", "92", may2 + june + may1,
         "Creating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         {{"MAY92.DRY", "x\r\n" + crlf(may2) + crlf(may1) + "\x1a"}, {"NEW", crlf(june)}},
         {{"MAY92.DRY", "x\r\n\x1a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a drive A: of its own: the split appends to an archive that stands, so a
        // MAY92.DRY left by one row would turn up in the result of the next.
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        for (const auto& [name, bytes] : c.before) write_file(drive_a / name, bytes);
        stamp(c.month, c.year);
        dos::stream* fp = open_diary(c.diary);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        split_result made;
        split_diary(rs, fp, new_diary, &made);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no error, no warning";
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
        // The new diary is made, empty when no line stays, with every kept
        // byte and its sum as written; when no block goes to an archive,
        // nothing is made at all.
        const auto kept = c.want.find("NEW");
        const std::string new_bytes = kept == c.want.end() ? "" : kept->second;
        // Some archive is wanted when `want` has more than the "NEW" entry. The first row has two
        // entries, one of them "NEW": 2 > 1, archived. "every block stays" has only "NEW": 1 > 1
        // is false. The empty diary gives 0 > 0, false too.
        const bool archived = c.want.size() > (kept != c.want.end() ? 1u : 0u);
        EXPECT_EQ(made.kept, kept != c.want.end());
        EXPECT_EQ(made.archived, archived);
        // The count is of raw bytes, with the CRs and end marks that the text leaves out. In the
        // row on line ends the diary has 39 bytes, though the two files written from it have 37
        // together.
        EXPECT_EQ(made.read.count, static_cast<std::int64_t>(c.diary.size())) << "every byte of the diary read";
        dos::content_sum sum;
        // The sum is taken again from the file on the disk, to compare with the one the split
        // gathered while it read.
        EXPECT_EQ(dos::checksum_file("c:\\system\\diary.dry", made.read.count, &sum), 0);
        EXPECT_EQ(made.read.checksum, sum);
        if (archived) {
            EXPECT_EQ(escaped(read_file(drive_c / "SYSTEM" / "VANTEL.NEW")), escaped(new_bytes));
            // Counted as written, each newline as CR LF: the 17 characters of `june` make 19
            // bytes.
            EXPECT_EQ(made.made.count, static_cast<std::int64_t>(new_bytes.size()));
            EXPECT_EQ(dos::checksum_file(new_diary, made.made.count, &sum), 0);
            EXPECT_EQ(made.made.checksum, sum);
            EXPECT_TRUE(fs::exists(drive_a / "VANTEL.JNL")) << "a journal of what was written";
        } else {
            EXPECT_FALSE(fs::exists(drive_c / "SYSTEM" / "VANTEL.NEW")) << "nothing made";
            EXPECT_FALSE(fs::exists(drive_a / "VANTEL.JNL")) << "nothing made";
            EXPECT_TRUE(made.written.empty());
        }
        // The journal stands on drive A:, so it has to go before the drive is listed: the count
        // below allows for archives only. The rows also share `rs`, and the split leaves the disk
        // alone for a diary with nothing to archive only when it finds `rs` in
        // run_phase::checking.
        forget_journal(rs);
        fs::remove(drive_c / "SYSTEM" / "VANTEL.NEW");
        const file_map got = files_under(drive_a);
        // The loop after this looks only at the names wanted; the count is what catches a file too
        // many on drive A:.
        EXPECT_EQ(got.size(), c.want.size() - (kept != c.want.end() ? 1 : 0));
        for (const auto& [name, bytes] : c.want) {
            if (name == "NEW") continue;
            auto it = got.find(name);
            // An ASSERT, since the next line reads through `it`, which must not be the end of the
            // map. It ends the whole test, so the rows after this one are not run.
            ASSERT_NE(it, got.end()) << name;
            EXPECT_EQ(escaped(it->second), escaped(bytes)) << name;
        }
    }
}

TEST_F(SplitTest, PurgeNamesAreBoundedAndPlain) {
    // Room for the longest name: "a:M-2147483648Y-2147483648.DRY" has 30 characters, 31 bytes with
    // its NUL.
    char name[32];
    EXPECT_TRUE(form_archive_name(name, sizeof name, 1, 92));
    EXPECT_STREQ(name, "a:JAN92.DRY");
    EXPECT_TRUE(form_archive_name(name, sizeof name, 12, 91));
    EXPECT_STREQ(name, "a:DEC91.DRY");
    EXPECT_TRUE(form_archive_name(name, sizeof name, INT32_MIN, INT32_MIN));
    EXPECT_STREQ(name, "a:M-2147483648Y-2147483648.DRY");
    // 13 is the first month past the twelve that have names, so the name is built from the
    // numbers, as for the negative month above.
    EXPECT_TRUE(form_archive_name(name, sizeof name, 13, 2147483647));
    EXPECT_STREQ(name, "a:M13Y2147483647.DRY");
    // Too small for "a:JAN92.DRY", which takes 12 bytes with its NUL: the call has to report
    // failure.
    char small[8];
    EXPECT_FALSE(form_archive_name(small, sizeof small, 1, 92)) << "never past the buffer";
    // The entry after the twelve month names is null, which marks the end of the list.
    EXPECT_EQ(mon_list[12], nullptr);
}

TEST_F(SplitTest, DateLineTest) {
    EXPECT_TRUE(is_date_line("Tu 16/06/92\n", 12));
    // The literal has 11 characters and its NUL is the twelfth, so the length given stays within
    // the array. The line passes with no newline, no slashes and no weekday: the length and the
    // two digits at offsets 9 and 10 are enough.
    EXPECT_TRUE(is_date_line("xxxxxxxxx00", 12));
    EXPECT_FALSE(is_date_line("Tu 16/06/9x\n", 12));
    EXPECT_FALSE(is_date_line("Tue 16/06/92\n", 13));
    // The same date without its newline is one character short, which is why a diary's last line
    // of this form counts as an entry.
    EXPECT_FALSE(is_date_line("Tu 16/06/92", 11));
}

TEST_F(SplitTest, CorruptDiaryWritesNothing) {
    // Both texts begin with a line that is no date line, so there is no block it could belong to.
    // The date line that follows in the first text does not help: the split stops at the first
    // piece.
    for (const char* text : {"not a date\nTu 16/05/92\n", "Tue 16/06/92\n"}) {
        SCOPED_TRACE(escaped(text));
        const printed p = split_to_exit("06", "92", text);
        // Empty because the split stops before it names an archive or keeps a line, the two
        // moments when it prints.
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, "vantel:ERROR - diary.dry is corrupt!\n") << "a diary's content names no file of the host";
        EXPECT_TRUE(files_under(drive_a).empty());
        EXPECT_EQ(read_file(diary), text);
    }
}

TEST_F(SplitTest, FailuresPutDriveABackAsItWas) {
    // An archive with a DOS end mark: the undo gives it back byte for byte.
    const std::string earlier = "Fr 03/04/92\r\nearlier run\r\n\x1a";
    // The order matters. All of this fits in what the split holds back, so nothing is written
    // until the whole diary is read. Files are then written in the order first met: April, May,
    // the new diary. When the new diary can't be made, both archives have already been written,
    // and the undo has to take April's new lines off, put its end mark back and remove MAY92.DRY.
    // The other rows fail before the first write.
    const std::string diary_text = "Mo 06/04/92\napril\nTu 05/05/92\nmay\nMo 01/06/92\njune\n";
    // The error's second line gives the host's path, which depends on the scratch folder, so the
    // expected text is put together at run time.
    const std::string may92 = (drive_a / "MAY92.DRY").string();
    const std::string new_on_host = (drive_c / "SYSTEM" / "VANTEL.NEW").string();
    // `arrange` is a plain function pointer, which a lambda converts to only if it captures
    // nothing; that is why the folders are passed to it. An empty `diary` stands for diary_text,
    // so a row can't ask for an empty diary.
    struct failure {
        const char* name;
        void (*arrange)(const fs::path& a, const fs::path& c_system);
        std::string out;
        std::string err;
        bool needs_links = false;  // a POSIX host's symbolic links
        std::string diary = {};    // other than diary_text
    };
    // What is printed shows how far each split came. A bad MAY92.DRY is found when the walk names
    // it, before June is read, so "Updating" is missing. Data after the diary's own end mark is
    // looked for only once every line has been walked, so all three lines are there.
    const failure failures[] = {
        {"a purge file that cannot be opened",
         [](const fs::path& a, const fs::path&) { fs::create_directories(a / "MAY92.DRY"); },
         "Creating a:APR92.DRY\nCreating a:MAY92.DRY\n",
         // Refused for its kind, by no failing call of the system's: no reason.
         "\nvantel:ERROR - can't open a:MAY92.DRY\nvantel: a:MAY92.DRY is " + may92 + "\n"},
        {"a new diary that cannot be made",
         [](const fs::path&, const fs::path& c) { fs::create_directories(c / "VANTEL.NEW"); },
         "Creating a:APR92.DRY\nCreating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         // The creation finds a name taken (EEXIST), which tells nothing of the drive.
         "\nvantel:ERROR - can't open c:\\system\\VANTEL.NEW\nvantel: c:\\system\\VANTEL.NEW is " + new_on_host +
             "\n"},
        {"a link at a purge file's name, which is never followed",
         [](const fs::path& a, const fs::path&) { fs::create_symlink("/dev/full", a / "MAY92.DRY"); },
         "Creating a:APR92.DRY\nCreating a:MAY92.DRY\n",
         "\nvantel:ERROR - can't open a:MAY92.DRY\nvantel: a:MAY92.DRY is " + may92 +
             ": Too many levels of symbolic links\n",
         true},
        {"a link at the new diary's name",
         [](const fs::path&, const fs::path& c) { fs::create_symlink(c / "elsewhere", c / "VANTEL.NEW"); },
         "Creating a:APR92.DRY\nCreating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         "\nvantel:ERROR - can't open c:\\system\\VANTEL.NEW\nvantel: c:\\system\\VANTEL.NEW is " + new_on_host +
             "\n",
         true},
        {"data after the diary's end mark, found once it is read",
         [](const fs::path&, const fs::path&) {},
         "Creating a:APR92.DRY\nCreating a:MAY92.DRY\nUpdating DIARY.DRY\n",
         "vantel:ERROR - diary.dry has data after its end mark\n",
         false, "Mo 06/04/92\napril\nTu 05/05/92\nmay\nMo 01/06/92\njune\n\x1a\x1ahidden\n"},
        {"an archive with data after its end mark",
         [](const fs::path& a, const fs::path&) { write_file(a / "MAY92.DRY", "Fr 01/05/92\r\n\x1a" "hidden\r\n"); },
         "Creating a:APR92.DRY\nCreating a:MAY92.DRY\n",
         "vantel:ERROR - can't append to a:MAY92.DRY: it has data after its end mark\n"},
    };
    for (const auto& f : failures) {
        if (f.needs_links && !vantel_test::posix_host()) continue;
        SCOPED_TRACE(f.name);
        fs::remove_all(drive_a);
        fs::create_directories(drive_a);
        write_file(drive_a / "APR92.DRY", earlier);
        // The row before may have left a folder or a link at this name. remove_all takes either,
        // and removes a link itself, not what it points to.
        fs::remove_all(drive_c / "SYSTEM" / "VANTEL.NEW");
        const std::string text = f.diary.empty() ? diary_text : f.diary;
        // Written here as well as in the child, where open_diary writes the same bytes again: the
        // listing of drive C: taken below must already hold this row's diary to match the one
        // taken after the split.
        write_file(diary, text);
        f.arrange(drive_a, drive_c / "SYSTEM");
        // Listed after `arrange`, so that the obstacle it made counts as part of what the run
        // found and has to leave as it was.
        const file_map before = files_under(drive_a);
        const file_map before_c = files_under(drive_c);
        const printed p = split_to_exit("06", "92", text);
        EXPECT_EQ(p.out, f.out);
        // Windows names a missing file's folders in the DOS name's case:
        // there the host path is compared whatever its case.
        EXPECT_EQ(vantel_test::posix_host() ? p.err : folded(p.err), vantel_test::posix_host() ? f.err : folded(f.err));
        EXPECT_EQ(files_under(drive_a), before) << "drive A: as the run found it";
        EXPECT_FALSE(fs::exists(drive_a / "VANTEL.JNL"));
        EXPECT_EQ(files_under(drive_c), before_c) << "no new diary left, the diary untouched";
    }
}

TEST_F(SplitTest, ReadFailureIsNotTheEnd) {
    // Reading /proc/self/mem from its start fails with EIO.
    stamp("06", "92");
    if (!vantel_test::posix_host()) GTEST_SKIP() << vantel_test::skip_reason::no_proc_self_mem;
    // Makes "c:mem" name /proc/self/mem. It is set before the child starts, so that the split
    // there finds the drive moved.
    vantel_test::set_env("VANTEL_DRIVE_C", "/proc/self");
    const fs::path out = root / "stdout.txt";
    const fs::path err = root / "stderr.txt";
    // A failed read ends the split's loop just as the end of the diary does; only the dos::ferror
    // check after the loop tells the two apart. Without it the run would take an unreadable diary
    // for an empty one and end as if all were well.
    EXPECT_EXIT(
        {
            if (std::freopen(out.string().c_str(), "wb", stdout) == nullptr) std::abort();
            if (std::freopen(err.string().c_str(), "wb", stderr) == nullptr) std::abort();
            split_result made;
            split_diary(rs, dos::fopen("c:mem", "r"), new_diary, &made);
            std::abort();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(out), "");
    // The error is the diary's, whose folder drive C: (here /proc/self) lacks:
    // the host line names the drive, with the reason of the failed read.
    EXPECT_EQ(read_file(err), "vantel:ERROR - can't read diary.dry\nvantel: C: is /proc/self: Input/output error\n");
    // Nothing was held when the read failed, so not even a journal was begun.
    EXPECT_TRUE(files_under(drive_a).empty());
}

}  // namespace
