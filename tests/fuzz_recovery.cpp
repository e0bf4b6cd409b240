// libFuzzer target: what a run does with what it finds left by an earlier
// one. Each input lays out fresh drives (a diary of six blocks, or of its
// four past ones; archives on A:, one ending in an end mark, one in two,
// one without a line end, one of a month the diary no longer has; and files
// that are not the run's own: on A:, beside the diary and outside both
// drives), leaves on them the state that the input chooses (nothing, a
// record of the input's bytes or of a known key, or a real run stopped
// after its split, after it made the new diary, after its commit or after
// the diary's rename), gives a:VANTEL.JNL and c:\system\VANTEL.RUN the
// input's bytes or lines, plants a:NDIARY.TMP, c:\system\VANTEL.NEW, links
// and a second name of the diary, changes the diary as its application or
// an editor would, and then runs the program's whole run twice,
// in-process, as two runs one after the other. After each of them:
//   - every file that is not the run's own is as it was, byte for byte, and
//     no such file is made;
//   - the diary is as it was, or it holds exactly the lines of this month
//     and later and every archived line is in its archive (each archive
//     exactly as a run leaves it, where nothing the input signed can have
//     cut it); after a run stopped past its commit, it may also be the
//     diary that finishing that run gives;
//   - each archive keeps the bytes it held before its end marks, except
//     where a journal record signed with the key of an uncommitted record
//     beside the diary names it;
//   - a run stopped midway or after its commit that nobody tampered with is
//     recovered, and the run completes; a run that completes leaves none of
//     its files behind.
//
// The input: four bytes of choices, then up to four parts separated by
// "\xfe\xff": journal lines, the record's bytes (record choice 1 alone),
// a:NDIARY.TMP's bytes, c:\system\VANTEL.NEW's bytes. Where the record's id
// is known, the journal starts with its first line.
//
//   byte 0  bits 0-2  the record beside the diary: 0 none; 1 the input's
//                     bytes, where $A, $D and $N stand for the device and
//                     inode of drive A:, of the diary and of VANTEL.NEW;
//                     2 one of a known id and key, not committed; 3 a real
//                     run's, stopped after its split; 4 after it made
//                     VANTEL.NEW; 5 after its commit; 6 after the rename of
//                     VANTEL.NEW over the diary; 7 as 3, the record deleted
//           bits 3-4  a:VANTEL.JNL: 0 a file, 1 none, 2 a link to the file
//                     outside the drives, 3 a folder
//           bit 5     links a:APR91.DRY (to the file outside the drives)
//                     and a:MAY91.DRY (to the diary)
//           bit 6     a draft of the record, VANTEL.RCD, beside the diary
//           bit 7     the journal lines are signed with the record's key
//   byte 1  bit 0     plant a:NDIARY.TMP;  bit 1  plant VANTEL.NEW
//           bits 2-3  what is appended to the diary before the run
//           bit 4     the journal loses its last byte-2 bytes
//           bit 5     signed lines end in LF alone, not CR LF
//           bit 6     signed lines are numbered one too high
//           bit 7     the journal is the input's lines alone: no first line
//                     of the known record's, no records of the real run's
//   byte 2  the count of bytes the journal loses
//   byte 3  bit 0     the diary is changed as an editor saves it, as a new
//                     file renamed over it (else in place)
//           bit 1     a line of the diary is edited
//           bit 2     then the diary is deleted
//           bit 3     a link at a:MAR92.DRY, to the file outside the
//                     drives, where no earlier run's archive stands
//           bit 4     a:FEB91.DRY has text after an end mark
//           bit 5     the diary holds past months alone: no line stays
//           bit 6     a:JUN91.DRY is a second name of the diary (a run
//                     then refuses to replace it)
//           bit 7     a real run's record is rewritten as an earlier
//                     version wrote it: no notes of the journal, no boot
//                     or mount beside its numbers, 64-bit sums
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/replacement.h"
#include "driver/keyed_sum.h"
#include "driver/commit.h"
#include "driver/journal.h"
#include "driver/run_end.h"
#include "driver/run_files.h"
#include "driver/run_record.h"
#include "driver/split_diary.h"
#include "driver/vantel.h"
#include "platform/dos.h"
#include "platform/seams.h"
#include "support/get_date.h"
#include "tests/model.h"

namespace {

namespace fs = std::filesystem;
using vantel_test::file_map;
using vantel_test::model_run;
using vantel_test::run_model;

struct program_end {};

[[noreturn]] void throw_on_exit(int) { throw program_end{}; }

fs::path scratch;

// An abort skips the exit handlers: the scratch folder goes first. (After a
// sanitizer's report the test command removes it, by the process's id in
// its name.)
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "promise broken: %s\n", what);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        std::abort();
    }
}

// Every run is on 15 June 1992.
constexpr std::int32_t this_month = 6;
constexpr std::int32_t this_year = 92;
void fixed_date(dos::date* d) {
    d->da_year = 1992;
    d->da_mon = 6;
    d->da_day = 15;
}
// Room on A: is never what stops a run here.
void roomy_drive(unsigned char, dos::dfree* df) { dos::seams::split_free_bytes(std::uint64_t{1} << 30, df); }

fs::path drive_a;
fs::path system_folder;

void set_up() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / ("vantel-recovery-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    scratch = templ;
    drive_a = scratch / "a";
    system_folder = scratch / "c" / "SYSTEM";
    fs::create_directories(drive_a);
    fs::create_directories(system_folder);
    ::setenv("VANTEL_DRIVE_A", drive_a.c_str(), 1);
    ::setenv("VANTEL_DRIVE_C", (scratch / "c").c_str(), 1);
    // The run log beside the scratch folder, not in the account's home.
    static const std::string state = scratch.string() + "-state";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    dos::seams::set_exit_hook(throw_on_exit);
    dos::seams::set_date_source(fixed_date);
    dos::seams::set_dfree_source(roomy_drive);
    std::atexit([] {
        fs::remove_all(scratch);
        fs::remove_all(scratch.string() + "-state");
    });
    // The messages are not what is judged here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// ---- The layout ----------------------------------------------------------

const std::string past_months =
    "Tu 15/01/91\r\na january entry\r\n"
    "Fr 15/02/91\r\na february entry\r\n"
    "Su 15/13/91\r\nan entry of the thirteenth month\r\n"
    "Mo 16/03/92\r\na march entry\r\n";
const std::string months_that_stay =
    "We 10/06/92\r\nthis month's entry, which stays\r\n"
    "Th 02/07/92\r\nnext month's entry, which stays\r\n";

// What may be appended to the diary before the run: nothing, a line of its
// last block, an old month's block, a last line without its end. And an
// edit of its first entry line.
const char* const appended_text[4] = {"", "one more line of the last block\r\n",
                                      "Sa 05/01/91\r\na january entry written late\r\n", "no line end"};
constexpr char word_edited[] = "entry";
constexpr char word_as_edited[] = "ENTRY";

// The archives on drive A: before the earlier run, by their host names.
const file_map layout_archives = {
    {"JAN91.DRY", "Tu 08/01/91\r\nan earlier january entry\r\n\x1a"},
    {"FEB91.DRY", "We 06/02/91\r\nan earlier february entry without a line end"},
    {"M13Y91.DRY", "Mo 01/13/91\r\nan earlier thirteenth month\r\n\x1a\x1a"},
    {"DEC90.DRY", "Fr 07/12/90\r\na month the diary no longer holds\r\n"},
};

// Files that are not the run's, relative to the scratch folder.
const file_map foreign_files = {
    {"a/NOTES.TXT", "a file of the user's on the floppy\r\n"},
    {"a/JAN091.DRY", "a name like an archive's that no run forms\r\n"},
    {"a/M013Y91.DRY", "another name that no run forms\r\n"},
    {"a/VANTEL.CMT", "a file of this name that no run of this version writes\r\n"},
    {"a/SUB/JAN91.DRY", "an archive's name in a folder\r\n"},
    {"c/SYSTEM/OTHER.TXT", "a file beside the diary\r\n"},
    {"OUTSIDE.TXT", "a file outside both drives\r\n"},
};

constexpr char known_id[] = "0123456789abcdef";
constexpr run_key known_key{0x0f1e2d3c4b5a6978ULL, 0x8796a5b4c3d2e1f0ULL};

void put(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    require(fd >= 0, "the scratch drives take a file");
    require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "a scratch file is written");
    require(::fchmod(fd, mode) == 0 && ::close(fd) == 0, "a scratch file is closed");
}

std::string bytes_of(const fs::path& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return bytes;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

void lay_out(const std::string& diary) {
    for (const fs::path& folder : {drive_a, system_folder})
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    fs::remove(scratch / "OUTSIDE.TXT");
    fs::create_directories(drive_a / "SUB");
    put(system_folder / "DIARY.DRY", diary, 0600);
    for (const auto& [name, bytes] : layout_archives) put(drive_a / name, bytes);
    for (const auto& [name, bytes] : foreign_files) put(scratch / name, bytes);
}

// ---- What is left on the drives --------------------------------------------

// Whose key a journal line is signed with.
struct signer {
    bool known = false;
    std::string id;
    run_key key;
};

std::string identity(const char* dos_path) {
    dos::file_id id;
    dos::identify(dos_path, &id);
    return std::to_string(id.device) + " " + std::to_string(id.inode);
}

// Leaves on the drives what a real run leaves when it is stopped after
// `stop`: 3 or 4 its split (which makes VANTEL.NEW), 5 its commit, 6 the
// rename of VANTEL.NEW over the diary. The run's own steps, in its order.
// The state of the runs this process makes, one at a time: each starts
// anew.
run_state& fresh_run() {
    static run_state rs;
    rs = run_state{};
    rs.end = end_show::nothing;
    set_up_run_end(rs);
    return rs;
}

void stop_a_run(int stop) {
    run_state& rs = fresh_run();
    get_date();
    dos::stream* fp = dos::fopen(diary_path, "r");
    require(fp != nullptr, "the diary opens");
    dos::file_id read_id;
    require(dos::fidentify(fp, &read_id) == 0, "the diary is read");
    journal_for(rs, diary_path, 0600, &read_id);
    try {
        char replacement[beside_path_size];
        require(new_diary_path(diary_path, replacement, sizeof replacement), "the new diary has a name");
        split_result made;
        split_diary(rs, fp, replacement, &made);
        if (stop >= 5) {
            run_record rec = rs.record;
            rec.committed = true;
            std::snprintf(rec.diary, sizeof rec.diary, "%s", diary_path);
            rec.read = read_id;
            rec.has_read_sum = true;
            rec.read_sum = made.read.checksum;
            rec.made = made.made_id;
            rec.made.size = made.made.count;
            rec.made_sum = made.made.checksum;
            commit_run(rs, rec, diary_path, {});
        }
        if (stop == 6) require(dos::rename(replacement, diary_path) == 0, "the new diary takes the diary's place");
    } catch (const program_end&) {
        require(false, "the run to be stopped goes as far as it is to go");
    }
    // The stop: nothing is undone.
    enter_phase(rs, run_phase::checking);
}

// The id and key of a record's text, read as loosely as a record is read
// (CRs dropped, the text ending at an end mark).
signer signer_of(const std::string& record) {
    std::string text;
    for (char c : record) {
        if (c == '\x1a') break;
        if (c != '\r') text += c;
    }
    std::vector<std::string> lines;
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    signer s;
    char id[17] = "";
    if (lines.size() < 3 || std::sscanf(lines[1].c_str(), "id %16[0-9a-f]", id) != 1 || std::strlen(id) != 16 ||
        std::sscanf(lines[2].c_str(), "key %" SCNx64 " %" SCNx64, &s.key.k0, &s.key.k1) != 2)
        return {};
    s.known = true;
    s.id = id;
    return s;
}

// A journal record of `body` ("<length>[+<marks>] <name>") numbered `seq`,
// with the sum that `s`'s key gives it.
std::string signed_line(const signer& s, long seq, const std::string& body, bool lf) {
    const std::string text = s.id + " " + std::to_string(seq) + " " + body;
    char sum[17];
    std::snprintf(sum, sizeof sum, "%016" PRIx64, keyed_sum(s.key, text.data(), text.size()));
    return std::to_string(seq) + " " + body + " " + sum + (lf ? "\n" : "\r\n");
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return lines;
}

// The first `n` words of `line`.
std::string first_words(const std::string& line, int n) {
    std::istringstream in(line);
    std::string out, word;
    for (int i = 0; i < n && in >> word; ++i) out += (i == 0 ? "" : " ") + word;
    return out;
}

// The word `k` (from 0) of `line`.
std::string word_at(const std::string& line, int k) {
    std::istringstream in(line);
    std::string word;
    for (int i = 0; i <= k; ++i) in >> word;
    return word;
}

// The 64-bit sum of an earlier version of the first `length` bytes of the
// file `dos_name`, as its record writes it.
std::string older_sum(const char* dos_name, std::int64_t length) {
    dos::content_sum sum;
    require(dos::checksum_file(dos_name, length, &sum, dos::sum_form::older) == 0, "a file is summed");
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, sum.low);
    return text;
}

// The real run's record, stopped at `stop`, rewritten as an earlier
// version wrote it: its lines' numbers alone, no notes, and for a committed
// record the 64-bit sums of the bytes read and made.
void rewrite_record_older(int stop) {
    const std::string text = bytes_of(system_folder / "VANTEL.RUN");
    std::string out;
    const char* read_file = stop == 6 ? "c:\\system\\VANTEL.OLD" : diary_path;
    const char* made_file = stop == 6 ? diary_path : "c:\\system\\VANTEL.NEW";
    for (const std::string& raw : split_lines(text)) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "notes") break;
        if (line.rfind("a ", 0) == 0 || line.rfind("old ", 0) == 0) line = first_words(line, 3);
        if (line.rfind("read ", 0) == 0) {
            line = first_words(line, 6);
            line += " " + older_sum(read_file, std::stoll(word_at(line, 3)));
        }
        if (line.rfind("made ", 0) == 0) {
            line = first_words(line, 4);
            line += " " + older_sum(made_file, std::stoll(word_at(line, 3)));
        }
        if (!line.empty()) out += line + "\r\n";
    }
    put(system_folder / "VANTEL.RUN", out, 0600);
}

// For each file on A: (its host name) that a line of `journal` signed with
// `s`'s key names, the shortest prefix of its data that the line lets an
// undo keep: its length less its end marks, or 0 for a line that says the
// file did not exist or that cannot be read further. Read as a journal is
// read: lines to their first NUL, one CR off their end.
std::map<std::string, std::int64_t> vouched_cuts(const std::string& journal, const signer& s) {
    std::map<std::string, std::int64_t> cuts;
    if (!s.known) return cuts;
    for (std::string line : split_lines(journal)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const char* text = line.c_str();
        char* end = nullptr;
        const long seq = std::strtol(text, &end, 10);
        if (end == text || *end != ' ') continue;
        std::string body(end + 1);
        const std::size_t last = body.rfind(' ');
        if (last == std::string::npos || last == 0) continue;
        const std::string sum_text = body.substr(last + 1);
        body.resize(last);
        char* sum_end = nullptr;
        const unsigned long long sum = std::strtoull(sum_text.c_str(), &sum_end, 16);
        const std::string signed_text = s.id + " " + std::to_string(seq) + " " + body;
        if (*sum_end != '\0' || keyed_sum(s.key, signed_text.data(), signed_text.size()) != sum) continue;
        // The name follows the length (and its marks), as a number is read:
        // blanks before it are skipped.
        char* after = nullptr;
        const long long length = std::strtoll(body.c_str(), &after, 10);
        long long marks = 0;
        if (*after == '+') marks = std::strtoll(after + 1, &after, 10);
        if (*after != ' ') continue;
        std::string name(after + 1);
        if (name.size() < 2 || (name[0] != 'a' && name[0] != 'A') || name[1] != ':') continue;
        name.erase(0, 2);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool plain = length >= 0 && marks >= 0 && marks <= length;
        const std::int64_t keep = plain ? length - marks : 0;
        auto it = cuts.find(name);
        if (it == cuts.end() || keep < it->second) cuts[name] = keep;
    }
    return cuts;
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
    for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

// ---- Judging -----------------------------------------------------------------

// Every entry under the scratch folder, by its path relative to it: a
// file's bytes, a link's target, or a folder.
using tree = std::map<std::string, std::string>;

tree snapshot() {
    tree t;
    for (auto it = fs::recursive_directory_iterator(scratch); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(scratch).string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            t[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st))
            t[rel] = "folder";
        else if (fs::is_regular_file(st))
            t[rel] = "file " + bytes_of(it->path());
        else
            t[rel] = "other";
    }
    return t;
}

bool canonical_number(const std::string& s) {
    if (s.empty() || s.size() > 11) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0' && v >= INT32_MIN && v <= INT32_MAX && std::to_string(v) == s;
}

// A name that a run gives an archive: JAN92.DRY, M15Y91.DRY.
bool archive_form(const std::string& name) {
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".DRY") != 0) return false;
    const std::string stem = name.substr(0, name.size() - 4);
    for (const char* m : months)
        if (stem.compare(0, 3, m) == 0 && canonical_number(stem.substr(3))) return true;
    const std::size_t y = stem.find('Y', 1);
    if (stem.size() < 2 || stem[0] != 'M' || y == std::string::npos) return false;
    const std::string mm = stem.substr(1, y - 1);
    if (!canonical_number(mm) || !canonical_number(stem.substr(y + 1))) return false;
    const long long m = std::stoll(mm);
    return m < 1 || m > 12;
}

// For each file on A: that a note of the record (its text `record`) names,
// the shortest prefix of its data that the note lets an undo keep, as
// vouched_cuts gives them for a journal.
std::map<std::string, std::int64_t> noted_cuts(const std::string& record) {
    std::map<std::string, std::int64_t> cuts;
    for (std::string line : split_lines(record)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("note ", 0) != 0) continue;
        std::istringstream words(line.substr(5));
        std::string seq, length, tail_len, tail_sum, head;
        if (!(words >> seq >> length >> tail_len >> tail_sum >> head)) continue;
        std::string name;
        std::getline(words >> std::ws, name);
        if (name.size() < 2 || (name[0] != 'a' && name[0] != 'A') || name[1] != ':') continue;
        name.erase(0, 2);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        char* after = nullptr;
        const long long l = std::strtoll(length.c_str(), &after, 10);
        long long marks = 0;
        if (*after == '+') marks = std::strtoll(after + 1, &after, 10);
        const std::int64_t keep = l >= 0 && marks >= 0 && marks <= l ? l - marks : 0;
        auto it = cuts.find(name);
        if (it == cuts.end() || keep < it->second) cuts[name] = keep;
    }
    return cuts;
}

// The run's own files: its archives, its temporary diary and journal on A:,
// and beside the diary the diary itself, the new diary, the record and its
// draft.
bool own(const std::string& rel) {
    if (rel.rfind("a/", 0) == 0) {
        const std::string name = rel.substr(2);
        return name.find('/') == std::string::npos &&
               (name == "NDIARY.TMP" || name == "VANTEL.JNL" || archive_form(name));
    }
    return rel == "c/SYSTEM/DIARY.DRY" || rel == "c/SYSTEM/VANTEL.NEW" || rel == "c/SYSTEM/VANTEL.RUN" ||
           rel == "c/SYSTEM/VANTEL.RCD" || rel == "c/SYSTEM/VANTEL.OLD";
}

// The archives (regular files of an archive's name on A:), host name to bytes.
file_map archives_in(const tree& t) {
    file_map archives;
    for (const auto& [rel, what] : t)
        if (rel.rfind("a/", 0) == 0 && own(rel) && what.rfind("file ", 0) == 0) {
            const std::string name = rel.substr(2);
            if (name != "NDIARY.TMP" && name != "VANTEL.JNL") archives[name] = what.substr(5);
        }
    return archives;
}

std::string data_of(const std::string& archive) {
    const std::size_t end = archive.find_last_not_of('\x1a');
    return end == std::string::npos ? std::string() : archive.substr(0, end + 1);
}

// One state the diary may be in after a run (none: there is no diary), and
// what drive A:'s archives must then hold.
struct outcome {
    std::optional<std::string> diary;
    bool complete = false;           // the run's whole job is done
    bool exact = false;              // `archives` is drive A:'s archives, exactly
    file_map archives;               // each archive's bytes, but for
    std::set<std::string> loose;     // those that must only hold
    file_map lines;                  // these lines somewhere
};

struct judgement {
    tree before;
    std::map<std::string, std::int64_t> cuts;  // what signed records let an undo cut
    std::vector<outcome> outcomes;
};

void judge(const judgement& j, bool returned) {
    const tree after = snapshot();

    // Nothing that is not the run's own changes, or is made.
    for (const auto& [rel, what] : j.before)
        if (!own(rel)) {
            auto it = after.find(rel);
            require(it != after.end() && it->second == what, "a file that is not the run's is as it was");
        }
    for (const auto& [rel, what] : after)
        require(own(rel) || j.before.count(rel) == 1, "no file but the run's is made");

    // Each archive keeps its bytes, but for what a signed record cuts.
    const file_map archives = archives_in(after);
    for (const auto& [name, bytes] : archives_in(j.before)) {
        const std::string data = data_of(bytes);
        std::int64_t keep = static_cast<std::int64_t>(data.size());
        auto cut = j.cuts.find(name);
        // A cut that ends in end marks leaves them as the file's end marks,
        // which a run's lines then go before: its bytes before them stay.
        if (cut != j.cuts.end() && cut->second < keep)
            keep = static_cast<std::int64_t>(data_of(data.substr(0, static_cast<std::size_t>(cut->second))).size());
        if (keep == 0) continue;
        auto now = archives.find(name);
        require(now != archives.end() && now->second.compare(0, static_cast<std::size_t>(keep), data, 0,
                                                              static_cast<std::size_t>(keep)) == 0,
                "an archive keeps the bytes it held");
    }

    // The record beside the diary holds a key: its owner's alone.
    struct ::stat st{};
    if (::lstat((system_folder / "VANTEL.RUN").c_str(), &st) == 0)
        require((st.st_mode & 077) == 0, "the run's record is its owner's alone");

    // The diary is in one of its states, and the archives with it.
    auto diary = after.find("c/SYSTEM/DIARY.DRY");
    std::optional<std::string> text;
    if (diary != after.end()) {
        require(diary->second.rfind("file ", 0) == 0, "the diary is a file");
        text = diary->second.substr(5);
    }
    const outcome* found = nullptr;
    for (const outcome& o : j.outcomes)
        if (o.diary == text && (found == nullptr || o.complete)) found = &o;
    require(found != nullptr, "the diary is as it was, or holds the lines that stay");
    if (returned) {
        require(found->complete, "a run that ends well has done its whole job");
        for (const char* left : {"a/NDIARY.TMP", "a/VANTEL.JNL", "c/SYSTEM/VANTEL.NEW", "c/SYSTEM/VANTEL.RUN",
                                 "c/SYSTEM/VANTEL.RCD", "c/SYSTEM/VANTEL.OLD"})
            require(after.count(left) == 0, "a run that ends well leaves none of its files");
    }
    if (found->exact) {
        require(archives == found->archives, "the archives hold what the run gives them");
    } else {
        for (const auto& [name, bytes] : found->archives) {
            auto now = archives.find(name);
            if (found->loose.count(name) == 0) {
                require(now != archives.end() && now->second == bytes, "an archive holds what the run gives it");
            } else {
                auto lines = found->lines.find(name);
                require(lines == found->lines.end() ||
                            (now != archives.end() && now->second.find(lines->second) != std::string::npos),
                        "every archived line is in its archive");
            }
        }
        if (found->complete)
            for (const auto& [name, bytes] : archives)
                require(found->archives.count(name) == 1 || archives_in(j.before).count(name) == 1,
                        "a run makes no archive but its months'");
    }
}

// One run, as the program makes it.
bool run_once() {
    run_state& rs = fresh_run();
    try {
        purge_diary(rs);
        return true;
    } catch (const program_end&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size < 4) return 0;
    const int record_choice = data[0] & 7;
    const int journal_kind = (data[0] >> 3) & 3;
    const bool links = (data[0] & 0x20) != 0;
    const bool draft = (data[0] & 0x40) != 0;
    const bool sign = (data[0] & 0x80) != 0;
    const bool plant_temp = (data[1] & 0x01) != 0;
    const bool plant_new = (data[1] & 0x02) != 0;
    const int appended = (data[1] >> 2) & 3;
    const bool cut_journal = (data[1] & 0x10) != 0;
    const bool lf_only = (data[1] & 0x20) != 0;
    const bool seq_skew = (data[1] & 0x40) != 0;
    const bool lines_alone = (data[1] & 0x80) != 0;
    const std::size_t cut_count = data[2];
    const bool saved_anew = (data[3] & 0x01) != 0;
    const bool edited = (data[3] & 0x02) != 0;
    const bool deleted = (data[3] & 0x04) != 0;
    const bool march_link = (data[3] & 0x08) != 0;
    const bool stray_text = (data[3] & 0x10) != 0;
    const bool second_name = (data[3] & 0x40) != 0 && !deleted;
    const bool older_record = (data[3] & 0x80) != 0;
    const std::string diary_text = (data[3] & 0x20) != 0 ? past_months : past_months + months_that_stay;
    std::string parts[4];
    {
        const std::string rest(reinterpret_cast<const char*>(data) + 4, size - 4);
        std::size_t from = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t sep = i < 3 ? rest.find("\xfe\xff", from) : std::string::npos;
            parts[i] = rest.substr(from, sep == std::string::npos ? std::string::npos : sep - from);
            if (sep == std::string::npos) break;
            from = sep + 2;
        }
    }
    const std::string& journal_lines = parts[0];
    const bool real = record_choice >= 3;
    const int stop = record_choice == 7 ? 3 : record_choice;
    const bool committed = real && (stop == 5 || stop == 6);

    lay_out(diary_text);
    signer s;
    std::string journal;  // what the record's side wrote: the first line, or the real run's journal
    if (real) {
        stop_a_run(stop);
        if (older_record) rewrite_record_older(stop);
        s = signer_of(bytes_of(system_folder / "VANTEL.RUN"));
        require(s.known, "the real run's record is read");
        journal = bytes_of(drive_a / "VANTEL.JNL");
        if (record_choice == 7) fs::remove(system_folder / "VANTEL.RUN");
    } else if (record_choice == 2) {
        s = {true, known_id, known_key};
        put(system_folder / "VANTEL.RUN",
            std::string("vantel run 2\nid ") + known_id + "\nkey 0f1e2d3c4b5a6978 8796a5b4c3d2e1f0\na " +
                identity("a:") + "\nend\n",
            0600);
        journal = std::string("vantel journal 2 ") + known_id + "\r\n";
    }
    if (plant_temp) {
        fs::remove(drive_a / "NDIARY.TMP");
        put(drive_a / "NDIARY.TMP", parts[2]);
    }
    if (plant_new) put(system_folder / "VANTEL.NEW", parts[3], 0600);
    if (links) {
        fs::create_symlink(scratch / "OUTSIDE.TXT", drive_a / "APR91.DRY");
        fs::create_symlink(system_folder / "DIARY.DRY", drive_a / "MAY91.DRY");
    }
    if (march_link && !real) fs::create_symlink(scratch / "OUTSIDE.TXT", drive_a / "MAR92.DRY");
    if (stray_text) {
        const int fd = ::open((drive_a / "FEB91.DRY").c_str(), O_WRONLY | O_APPEND);
        require(fd >= 0 && ::write(fd, "\x1astray", 6) == 6 && ::close(fd) == 0, "an archive takes stray text");
    }
    if (draft) put(system_folder / "VANTEL.RCD", "vantel run 2\nid ", 0600);
    bool edit_made = false;  // (an empty new diary has nothing to edit)
    if (appended != 0 || edited || saved_anew) {
        std::string text = bytes_of(system_folder / "DIARY.DRY");
        const std::size_t at = text.find(word_edited);
        if (edited && at != std::string::npos) {
            text.replace(at, std::strlen(word_edited), word_as_edited);
            edit_made = true;
        }
        text += appended_text[appended];
        if (saved_anew) {
            put(system_folder / "DIARY.$$$", text, 0600);
            fs::rename(system_folder / "DIARY.$$$", system_folder / "DIARY.DRY");
        } else {
            put(system_folder / "DIARY.DRY", text, 0600);
        }
    }
    if (deleted) fs::remove(system_folder / "DIARY.DRY");
    if (second_name) fs::create_hard_link(system_folder / "DIARY.DRY", drive_a / "JUN91.DRY");
    if (record_choice == 1) {
        std::string record = parts[1];
        replace_all(&record, "$A", identity("a:"));
        replace_all(&record, "$D", identity(diary_path));
        replace_all(&record, "$N", identity("c:\\system\\VANTEL.NEW"));
        put(system_folder / "VANTEL.RUN", record, 0600);
        s = signer_of(record);
        if (s.known) journal = "vantel journal 2 " + s.id + "\r\n";
    }

    // The journal: the record's side's part, then the input's lines.
    if (lines_alone) journal.clear();
    long seq = 0;
    for (const std::string& line : split_lines(journal))
        if (!line.empty() && line[0] != 'v') ++seq;
    std::string added;
    if (sign && s.known) {
        for (const std::string& line : split_lines(journal_lines))
            added += signed_line(s, ++seq + (seq_skew ? 1 : 0), line, lf_only);
    } else {
        added = journal_lines;
    }
    journal += added;
    if (cut_journal) journal.resize(journal.size() - std::min(journal.size(), cut_count));
    fs::remove_all(drive_a / "VANTEL.JNL");
    if (journal_kind == 0) put(drive_a / "VANTEL.JNL", journal);
    if (journal_kind == 2) fs::create_symlink(scratch / "OUTSIDE.TXT", drive_a / "VANTEL.JNL");
    if (journal_kind == 3) fs::create_directory(drive_a / "VANTEL.JNL");

    // What may follow.
    judgement j;
    j.before = snapshot();
    // Only an uncommitted record's key lets a journal cut.
    const bool obeyed = journal_kind == 0 && record_choice >= 1 && record_choice <= 4;
    if (obeyed) j.cuts = vouched_cuts(journal, s);
    // With no journal, an uncommitted record's notes of it may cut too.
    if (journal_kind != 0 && record_choice >= 1 && record_choice <= 4)
        for (const auto& [name, keep] : noted_cuts(bytes_of(system_folder / "VANTEL.RUN")))
            if (!j.cuts.count(name) || keep < j.cuts[name]) j.cuts[name] = keep;
    std::optional<std::string> d0;
    if (!deleted) d0 = bytes_of(system_folder / "DIARY.DRY");
    const file_map at_start = archives_in(j.before);
    bool recoverable = false;
    if (!committed) {
        // The diary as it was, or the run done from it: on the archives as
        // laid out once an earlier run is undone, exactly where no line of
        // the input's (and no lost end of the journal) can have cut them.
        // (Without a diary, there is no run to be done.)
        const run_model m = model_run(d0.value_or(""), this_month, this_year);
        outcome as_was;
        as_was.diary = d0;
        outcome done;
        done.diary = m.kept;
        done.complete = true;
        done.archives = vantel_test::final_archives(m, layout_archives);
        done.lines = m.appended;
        const auto input_cuts = vouched_cuts(added, s);
        for (const auto& [name, bytes] : done.archives) {
            const bool held = real ? record_choice != 7 && journal_kind == 0 && !cut_journal && !lines_alone &&
                                         input_cuts.count(name) == 0
                                   : j.cuts.count(name) == 0;
            if (!held) done.loose.insert(name);
        }
        j.outcomes = {as_was};
        if (!deleted && !m.corrupt) j.outcomes.push_back(done);
        // (A temporary diary planted beside it is no run's own: the runs
        // of this version write none, and one stands in the way after.)
        const bool undone = real && record_choice != 7 && journal_kind == 0 && journal_lines.empty() &&
                            !cut_journal && !lines_alone && !plant_temp;
        const bool nothing_left = record_choice == 0 && journal_kind == 1 && !plant_temp && !march_link && !stray_text;
        recoverable = !deleted && !m.corrupt && !second_name && (undone || nothing_left);
    } else {
        // The diary as the stopped run left it; finished (its new diary,
        // with what was appended since), unless the diary that run read was
        // edited since; and the run done from that. Without a diary, the
        // new diary takes its place, unless that was done and the diary
        // deleted since; what was appended in place to the file that a run
        // stopped after its commit read is in the old diary it kept
        // (VANTEL.OLD), and is carried even when the diary was deleted
        // since. (An edit of that file in place leaves VANTEL.OLD to the
        // user: the finish ends on it.)
        const std::string kept = model_run(diary_text, this_month, this_year).kept;
        const bool old_grown = stop == 5 && !saved_anew && !edit_made;
        const std::string finished = deleted      ? kept + (old_grown ? appended_text[appended] : "")
                                     : stop == 6 ? *d0
                                                 : kept + appended_text[appended];
        const run_model m = model_run(finished, this_month, this_year);
        outcome as_was;
        as_was.diary = d0;
        as_was.exact = true;
        as_was.archives = at_start;
        outcome finish = as_was;
        finish.diary = finished;
        outcome done;
        done.diary = m.kept;
        done.complete = true;
        done.exact = true;
        done.archives = vantel_test::final_archives(m, at_start);
        // (A diary whose first line is no date line is corrupt: no run
        // is done from it.)
        j.outcomes = {as_was};
        if (deleted ? stop == 5 : stop == 6 || !edit_made) {
            j.outcomes.push_back(finish);
            if (!m.corrupt) j.outcomes.push_back(done);
        }
        // (A VANTEL.NEW not the run's beside a diary that is not the run's
        // either leaves it unknown whether the rename was made.)
        recoverable = !m.corrupt && journal_kind == 0 && journal_lines.empty() && !cut_journal && !lines_alone &&
                      !plant_temp &&
                      !(stop == 5 && (plant_new || (edit_made && (!deleted || !saved_anew)))) &&
                      !(stop == 6 && ((plant_new && saved_anew) || deleted || second_name));
    }

    const bool first = run_once();
    judge(j, first);
    require(first || !recoverable, "a stopped run that nobody touched is recovered");
    const bool second = run_once();
    judge(j, second);
    require(second || !first, "a run after a whole run does its whole job");
    return 0;
}
