// Scratch folders and file helpers shared by the tests.
#include "tests/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/test_host.h"

namespace vantel_test {

// Gives tests a disposable pair of drive folders and compares what is in them. SetUp picks the
// root folder, derives the drive paths from it and exports them through environment variables, so
// the programs a test starts find the same folders; TearDown undoes this in an order that lets the
// removal succeed. A test writes files, runs the program, takes a snapshot of both drives as a map
// from name to bytes, and has two such maps compared, with the differences printed as escaped
// text.
std::string scratch_prefix() {
    const char* run = std::getenv("VANTEL_TEST_RUN");
    // An empty VANTEL_TEST_RUN counts as unset, so the prefix never ends in two dashes: a value of
    // "7" gives "vantel-test-7-", none gives "vantel-test-".
    return std::string("vantel-test-") + (run != nullptr && *run != '\0' ? std::string(run) + "-" : "");
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xe9 would be negative, fail the range test below
        // as a number above 0x7f, and print as more than two hex digits.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\r': out += "\\r"; break;
            // The escape is followed by a real line break, so multi-line content stays laid out in
            // lines in the failure message.
            case '\n': out += "\\n\n"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Replaces an existing file and makes its missing parent folders. The ASSERT returns from this
// function alone, so a failure is recorded while the calling test goes on.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps "\r\n" and "\n" as given on every host.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, just as an empty file does; a caller that
// must tell them apart has to check that it exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

file_map files_under(const fs::path& dir) {
    file_map files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // This test follows a symbolic link to a file, so such a link is listed with its target's
        // bytes; entries_under() reports the link itself.
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
    }
    return files;
}

file_map entries_under(const fs::path& dir) {
    file_map entries;
    std::error_code ec;
    // The status is taken without following links: a `dir` that is missing, or is itself a link,
    // gives an empty map and no exception.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        const fs::file_status st = entry.symlink_status();
        if (fs::is_symlink(st))
            entries[name] = "(link to " + fs::read_symlink(entry.path()).string() + ")";
        else if (fs::is_regular_file(st))
            entries[name] = read_file(entry.path());
        else if (fs::is_directory(st))
            entries[name] = "(folder)";
        else if (fs::is_fifo(st))
            entries[name] = "(fifo)";
        else
            entries[name] = "(other)";
    }
    return entries;
}

namespace {

// The bytes of `a` and `b` around their first difference, escaped; short
// files whole.
std::string difference(const std::string& a, const std::string& b) {
    constexpr std::size_t whole = 240;
    constexpr std::size_t around = 60;
    // Both must be short: 240 bytes against 241 already takes the excerpt form below.
    if (a.size() <= whole && b.size() <= whole)
        return "      got: \"" + escaped(a) + "\"\n     want: \"" + escaped(b) + "\"";
    // When one string is a prefix of the other, `at` stops at the shorter one's size, which
    // substr() still accepts as a start.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // The excerpt starts up to 60 bytes before the difference and spans 120: a difference at byte
    // 300 shows bytes 240 to 359, one at byte 40 shows 0 to 119. The test also keeps the unsigned
    // subtraction from wrapping.
    const std::size_t from = at > around ? at - around : 0;
    return "      first difference at byte " + std::to_string(at) + "\n      got: \"..." +
           escaped(a.substr(from, 2 * around)) + "...\"\n     want: \"..." + escaped(b.substr(from, 2 * around)) +
           "...\"";
}

}  // namespace

::testing::AssertionResult same_files(const file_map& got, const file_map& want) {
    std::string report;
    // This pass covers the names in `want`, missing or differing; the next needs to look only for
    // names that `want` lacks.
    for (const auto& [name, bytes] : want) {
        const auto it = got.find(name);
        if (it == got.end())
            report += "  missing: " + name + "\n";
        else if (it->second != bytes)
            report += "  differs: " + name + " (" + std::to_string(it->second.size()) + " bytes, want " +
                      std::to_string(bytes.size()) + ")\n" + difference(it->second, bytes) + "\n";
    }
    for (const auto& [name, bytes] : got)
        if (want.count(name) == 0)
            report += "  unexpected: " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
    if (report.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the files differ:\n" << report;
}

namespace {

// A death test whose child process runs the whole test again (as it does on
// hosts without fork) works in the folder of the test that started it.
bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

}  // namespace

// Standard output is kept before anything that can fail, since googletest calls TearDown() even
// after a fatal failure here, and TearDown() gives it back.
void ScratchTest::SetUp() {
    kept_stdout_ = keep_stdout();
    const char* parent_root = std::getenv("VANTEL_TEST_ROOT");
    if (in_death_test_child() && parent_root != nullptr && *parent_root != '\0') {
        root = parent_root;
    } else {
        root = make_scratch_folder();
        // A death test's child inherits this variable and takes the branch above; a later test in
        // this process is no such child, and makes a folder of its own.
        set_env("VANTEL_TEST_ROOT", root.string().c_str());
    }
    ASSERT_FALSE(root.empty());
    drive_a = root / "floppy";
    drive_c = root / "hd";
    diary = drive_c / "SYSTEM" / "DIARY.DRY";
    fs::create_directories(drive_a);
    fs::create_directories(drive_c / "SYSTEM");
    set_env("VANTEL_DRIVE_A", drive_a.string().c_str());
    set_env("VANTEL_DRIVE_C", drive_c.string().c_str());
    // The runs' log beside the scratch folder, never in the account's home:
    // a folder that the runs of every account (some tests run as another)
    // can make their log's folder in, as in a home of their own.
    const fs::path state = root.string() + "-state";
    fs::create_directories(state);
    fs::permissions(state, fs::perms::all | fs::perms::sticky_bit);
    set_env("XDG_STATE_HOME", state.string().c_str());
}

namespace {

// What `list` finds on drive A: and on drive C:, named "A:..." and "C:...".
file_map on_both(file_map (*list)(const fs::path& dir), const fs::path& a, const fs::path& c) {
    // The prefixes keep equal names apart: a MAY92.DRY on both drives becomes "A:MAY92.DRY" and
    // "C:MAY92.DRY".
    file_map all;
    for (const auto& [name, bytes] : list(a)) all["A:" + name] = bytes;
    for (const auto& [name, bytes] : list(c)) all["C:" + name] = bytes;
    return all;
}

}  // namespace

file_map ScratchTest::both_drives() const { return on_both(entries_under, drive_a, drive_c); }

file_map ScratchTest::files_on_both_drives() const { return on_both(files_under, drive_a, drive_c); }

void ScratchTest::TearDown() {
    give_back_stdout(kept_stdout_);
    kept_stdout_ = -1;
    // The child shares its parent's folder and must leave it for the parent to remove; an empty
    // root means that SetUp() stopped early.
    if (in_death_test_child() || root.empty()) return;
    std::error_code ignored;
    // Unmounting comes before the removal, because a folder that is still a mount point cannot be
    // removed.
    for (const auto& mounted : {drive_a, drive_c}) unmount(mounted);
    // Whatever a test made read-only or closed to its owner (Windows removes
    // no read-only file) is opened again first.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    // A folder is opened up while the iterator stands on it, before increment() descends into it.
    // Links are neither followed nor changed, so nothing outside the scratch folder is touched.
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const fs::file_status st = it->symlink_status(ignored);
        if (fs::is_directory(st))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        else if (fs::is_regular_file(st))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
    fs::remove_all(root.string() + "-state", ignored);
    // Errors above are ignored one by one; this check reports the outcome that matters.
    EXPECT_FALSE(fs::exists(root, ignored)) << "the scratch folder " << root << " is left behind";
}

}  // namespace vantel_test
