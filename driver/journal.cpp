// Undo records for the files that a run appends to or creates. The journal's
// first line is "vantel journal 2 <id>"; each record after it is a line
// "<seq> <length> <name> <sum>", the length -1 for a file that did not exist,
// or "<length>+<marks>" for a file whose last <marks> bytes are end marks
// that the run takes off and puts back; <sum> is the keyed sum of
// "<id> <seq> <length> <name>" under the run's key. A record is on the disk
// before its file is first written.
#include "driver/journal.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/diary_blocks.h"
#include "driver/old_diary.h"
#include "driver/owners.h"
#include "driver/replacement.h"
#include "driver/run_end.h"
#include "driver/run_files.h"
#include "platform/dos.h"

namespace {

// The text that a record's sum covers, into `out`; false when it does not fit.
bool signed_text(const char* id, long seq, const char* body, char* out, std::size_t size) {
    const int n = std::snprintf(out, size, "%s %ld %s", id, seq, body);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// True for the name of an archive as the run forms it: at the root of
// drive A:, "a:JAN92.DRY" or "a:M15Y91.DRY".
bool is_archive_name(const char* name) {
    if (std::strncmp(name, "a:", 2) != 0) return false;
    char formed[archive_name_size];
    for (std::int32_t m = 1; m <= 12; ++m) {
        if (std::strncmp(name + 2, mon_list[m - 1], 3) != 0) continue;
        const long y = std::strtol(name + 5, nullptr, 10);
        return y >= INT32_MIN && y <= INT32_MAX &&
               form_archive_name(formed, sizeof formed, m, static_cast<std::int32_t>(y)) &&
               std::strcmp(formed, name) == 0;
    }
    long m = 0;
    long y = 0;
    if (std::sscanf(name, "a:M%ldY%ld.DRY", &m, &y) != 2 || m < INT32_MIN || m > INT32_MAX || y < INT32_MIN ||
        y > INT32_MAX)
        return false;
    return form_archive_name(formed, sizeof formed, static_cast<std::int32_t>(m), static_cast<std::int32_t>(y)) &&
           std::strcmp(formed, name) == 0;
}

// The run's own files, exactly: its archives, the temporary diary and this
// diary's new diary. Nothing else is ever acted on.
bool is_run_file(const char* name, const char* diary) {
    char new_diary[beside_path_size];
    if (std::strcmp(name, temp_diary) == 0) return true;
    if (beside_diary(diary, new_diary_name, new_diary, sizeof new_diary) && std::strcmp(name, new_diary) == 0)
        return true;
    return is_archive_name(name);
}

// Parses one record, the CR LF taken off, and checks its sum and its name.
bool parse_record(char* line, const run_record& rec, const char* diary, long* seq, journal_record* out) {
    char* end = nullptr;
    *seq = std::strtol(line, &end, 10);
    if (end == line || *end != ' ' || *seq < 1) return false;
    char* body = end + 1;
    char* last_space = std::strrchr(body, ' ');
    if (last_space == nullptr || last_space == body) return false;
    *last_space = '\0';
    const char* sum_text = last_space + 1;
    char* sum_end = nullptr;
    const unsigned long long sum = std::strtoull(sum_text, &sum_end, 16);
    char text[200];
    if (std::strlen(sum_text) != keyed_sum_digits || *sum_end != '\0' ||
        !signed_text(rec.id, *seq, body, text, sizeof text) || keyed_sum(rec.key, text, std::strlen(text)) != sum)
        return false;

    const long long before = std::strtoll(body, &end, 10);
    long marks = 0;
    if (end != body && *end == '+') {
        char* after = nullptr;
        marks = std::strtol(end + 1, &after, 10);
        if (after == end + 1 || marks <= 0 || marks > before) return false;
        end = after;
    }
    if (end == body || *end != ' ' || before < -1 || !is_run_file(end + 1, diary)) return false;
    out->length = before;
    out->marks = static_cast<int>(marks);
    out->name = end + 1;
    return true;
}

// True when the bytes of the file `name` from `from` on are `count` end
// marks, and nothing more.
bool ends_in_marks(const char* name, std::int64_t from, int count) {
    const int handle = dos::open(name, 1);
    if (handle < 0) return false;
    char tail[64];
    const auto want = static_cast<std::size_t>(count);
    bool marks = want <= sizeof tail && dos::read_at(handle, from, tail, want + 1) == static_cast<long>(want);
    for (std::size_t i = 0; marks && i < want; ++i) marks = tail[i] == '\x1a';
    dos::close(handle);
    return marks;
}

// True when the file a record names, as `id` found it, is as the record
// says already: the undo has nothing to change in it.
bool undone_already(const journal_record& rec, const dos::file_id& id) {
    if (id.kind == dos::file_kind::missing) return true;
    if (id.kind != dos::file_kind::regular || rec.length < 0 || id.size != rec.length) return false;
    return rec.marks == 0 || ends_in_marks(rec.name.c_str(), rec.length - rec.marks, rec.marks);
}

// True when the undo can act on the file a record names: a regular file, or
// none, never the diary's own file, and, where it has to change it, a file
// of the run's account (owners.h).
bool can_undo(const journal_record& rec, const char* diary) {
    dos::file_id id;
    dos::identify(rec.name.c_str(), &id);
    if (id.kind == dos::file_kind::missing) return true;
    if (id.kind != dos::file_kind::regular) return false;
    dos::file_id diary_id;
    dos::identify(diary, &diary_id);
    if (diary_id.kind != dos::file_kind::missing && diary_id.device == id.device && diary_id.inode == id.inode)
        return false;
    if (undone_already(rec, id)) return true;
    if (!run_account_owns(id)) return false;
    return rec.marks == 0 || rec.length < 0 || id.size >= rec.length - rec.marks;
}

// Undoes one record, opening nothing that is as the record says already.
// True when the file is as the record says.
bool undo_record(const journal_record& rec) {
    const char* name = rec.name.c_str();
    dos::file_id id;
    dos::identify(name, &id);
    if (undone_already(rec, id)) return true;
    if (id.kind != dos::file_kind::regular) return false;
    if (rec.length < 0) return dos::unlink(name) == 0;
    // Only the file checked (can_undo) is cut: not one that another hand
    // put at its name since.
    const std::int64_t data = rec.length - rec.marks;
    if (rec.marks == 0) return dos::cut_file(name, rec.length, &id) == 0;
    if (id.size < data || dos::cut_file(name, data, &id) != 0) return false;
    dos::stream* fp = dos::fopen(name, "a");
    if (fp == nullptr) return false;
    dos::file_id opened;
    bool ok = dos::fidentify(fp, &opened) == 0 && same_inode(opened, id);
    for (int i = 0; i < rec.marks && ok; ++i) ok = dos::fwrite_text("\x1a", 1, fp) == 0;
    ok = dos::fsync(fp) == 0 && ok;
    return dos::fclose(fp) == 0 && ok;
}

// The bytes `from` to `from` + `len` of the file `name`. False when they
// cannot all be read.
bool read_span(const char* name, std::int64_t from, std::size_t len, std::string* out) {
    out->assign(len, '\0');
    if (len == 0) return true;
    const int handle = dos::open(name, 1);
    if (handle < 0) return false;
    const bool read = dos::read_at(handle, from, out->data(), len) == static_cast<long>(len);
    dos::close(handle);
    return read;
}

// The first bytes that the run writes to a noted file, as the file will
// show them: each line end made CR LF.
std::string head_written(const file_note& n) {
    std::string head = n.line_end_first ? "\r\n" : "";
    for (std::size_t i = 0; i < n.first_len && head.size() < note_head_size; ++i) {
        if (n.first[i] == '\n') head += '\r';
        head += n.first[i];
    }
    if (head.size() > note_head_size) head.resize(note_head_size);
    return head;
}

// What tells the file `name`, found as `id`, when the journal is gone: the
// sum of its last bytes before the run's first, and the run's first bytes.
// False when those bytes cannot be read.
bool describe_file(const char* name, const dos::file_id& id, const file_note& n, const run_key& key,
                   record_note* out) {
    out->head = head_written(n);
    out->tail_len = 0;
    out->tail_sum = 0;
    if (id.kind != dos::file_kind::regular) return true;
    const std::int64_t data_end = id.size - n.marks;
    out->tail_len = std::min<std::int64_t>(data_end, static_cast<std::int64_t>(note_tail_size));
    std::string tail;
    if (!read_span(name, data_end - out->tail_len, static_cast<std::size_t>(out->tail_len), &tail)) return false;
    if (!tail.empty()) out->tail_sum = keyed_sum(key, tail.data(), tail.size());
    return true;
}

// The journal's lines, read whole: it holds a line for each file a run
// touched, and one of this program's is never near the bound.
constexpr std::int64_t journal_bound = 16 << 20;

bool read_lines(std::string* text, std::vector<std::string>* lines, bool* last_whole) {
    dos::file_id id;
    dos::identify(journal_path, &id);
    if (id.kind != dos::file_kind::regular) return false;
    const int handle = dos::open(journal_path, 1);
    if (handle < 0) return false;
    dos::stat st{};
    bool ok = dos::fstat(handle, &st) == 0 && st.st_size <= journal_bound;
    if (ok) {
        text->resize(static_cast<std::size_t>(st.st_size));
        ok = st.st_size == 0 || dos::read_at(handle, 0, text->data(), text->size()) == static_cast<long>(text->size());
    }
    dos::close(handle);
    if (!ok) return false;
    std::size_t from = 0;
    while (from < text->size()) {
        std::size_t nl = text->find('\n', from);
        *last_whole = nl != std::string::npos;
        if (nl == std::string::npos) nl = text->size();
        std::string line = text->substr(from, nl - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
        from = nl + 1;
    }
    return true;
}

// The journal's records that `rec` vouches for, in the order written, into
// `records`. False when the journal is not to be obeyed.
bool read_vouched(const run_record& rec, const char* diary, std::vector<journal_record>* records) {
    std::string text;
    std::vector<std::string> lines;
    bool last_whole = true;
    if (!read_lines(&text, &lines, &last_whole) || lines.empty()) return false;
    if (lines[0] != std::string(journal_mark) + rec.id) return false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        long seq = 0;
        journal_record r;
        if (!parse_record(lines[i].data(), rec, diary, &seq, &r) || seq != static_cast<long>(i)) {
            // Bytes after the last line end that are no record are one cut
            // short by a stop before its flush returned: its file was never
            // written. Any other line that is not this run's is refused.
            if (i + 1 == lines.size() && !last_whole) break;
            return false;
        }
        if (!can_undo(r, diary)) return false;
        records->push_back(r);
    }
    return true;
}

}  // namespace

void journal_for(run_state& rs, const char* diary, dos::file_mode new_files, const dos::file_id* read) {
    std::snprintf(rs.diary, sizeof rs.diary, "%s", diary);
    rs.new_files = new_files;
    rs.read = read != nullptr ? *read : dos::file_id{};
    rs.next_seq = 1;
}

void make_journal_and_record(run_state& rs) {
    // From here on, a failure undoes the run: the journal names every file
    // the run may have touched.
    enter_phase(rs, run_phase::journaled);
    char record[beside_path_size];
    beside_diary(rs.diary, run_record_name, record, sizeof record);
    if (!new_run_record(&rs.record, rs.diary)) fail(run_cause::cant_write, record);
    rs.record.read = rs.read;
    rs.made = journal_progress::none;
    dos::stream* jp = dos::fopen(journal_path, "wx", rs.new_files);
    if (jp == nullptr) fail(run_cause::cant_open, journal_path);
    rs.made = journal_progress::journal;
    char line[journal_header_size + 1];
    std::snprintf(line, sizeof line, "%s%s\n", journal_mark, rs.record.id);
    bool ok = dos::fputs(line, jp) == 0;
    dos::sync_target flush[3];
    ok = dos::fidentify(jp, &flush[0].id) == 0 && ok;
    ok = dos::fclose(jp) == 0 && ok;
    if (!ok) fail(run_cause::cant_write, journal_path);
    // The record's draft is written meanwhile: the journal, its name and
    // the draft reach the disk in one wait, and only then does the draft
    // take the record's place.
    char draft[beside_path_size];
    beside_diary(rs.diary, run_record_draft, draft, sizeof draft);
    if (write_record_draft(rs.diary, rs.record, record_flush::by_caller) != 0) fail(run_cause::cant_write, record);
    flush[0].dos_path = journal_path;
    flush[1].dos_path = journal_path;
    flush[1].folder = true;
    flush[2].dos_path = draft;
    dos::identify(draft, &flush[2].id);
    if (dos::sync_together(flush, 3) != 0) {
        remove_run_record(rs.diary);
        fail(run_cause::cant_write, journal_path);
    }
    // In its place, even if its folder could not be forced to the disk, the
    // record is undone with the journal.
    const record_placed placed = place_record_draft(rs.diary);
    if (placed != record_placed::not_placed) rs.made = journal_progress::and_record;
    if (placed != record_placed::on_disk) fail(run_cause::cant_write, record);
    rs.next_seq = 1;
}

void note_all_or_fail(run_state& rs, const file_note* notes, std::size_t n) {
    if (n == 0) return;
    std::string lines;
    std::vector<record_note> kept;
    for (std::size_t i = 0; i < n; ++i) {
        const char* name = notes[i].name;
        dos::file_id id;
        dos::identify(name, &id);
        if (id.kind != dos::file_kind::missing && id.kind != dos::file_kind::regular) fail(run_cause::cant_open, name);
        record_note note;
        if (!describe_file(name, id, notes[i], rs.record.key, &note)) fail(run_cause::cant_open, name);
        char body[100];
        char text[200];
        char line[240];
        const std::int64_t length = id.kind == dos::file_kind::missing ? -1 : id.size;
        const int b = notes[i].marks > 0
                          ? std::snprintf(body, sizeof body, "%" PRId64 "+%d %s", length, notes[i].marks, name)
                          : std::snprintf(body, sizeof body, "%" PRId64 " %s", length, name);
        const long seq = rs.next_seq++;
        bool ok = b > 0 && static_cast<std::size_t>(b) < sizeof body &&
                  signed_text(rs.record.id, seq, body, text, sizeof text);
        if (ok) {
            const int m = std::snprintf(line, sizeof line, "%ld %s %016" PRIx64 "\n", seq, body,
                                        keyed_sum(rs.record.key, text, std::strlen(text)));
            ok = m > 0 && static_cast<std::size_t>(m) < sizeof line;
        }
        if (!ok) fail(run_cause::cant_write, journal_path);
        lines += line;
        note.seq = seq;
        note.length = length;
        note.marks = notes[i].marks;
        note.name = name;
        kept.push_back(std::move(note));
    }
    dos::stream* jp = dos::fopen(journal_path, "a");
    if (jp == nullptr) fail(run_cause::cant_open, journal_path);
    dos::sync_target flush[2];
    flush[0].dos_path = journal_path;
    bool ok = dos::fidentify(jp, &flush[0].id) == 0 && dos::fwrite_text(lines.data(), lines.size(), jp) == 0;
    ok = dos::fclose(jp) == 0 && ok;
    if (!ok) fail(run_cause::cant_write, journal_path);
    // The record keeps the same, so that the run can be undone without the
    // journal; both reach the disk in one wait.
    char record[beside_path_size];
    beside_diary(rs.diary, run_record_name, record, sizeof record);
    flush[1].dos_path = record;
    if (append_record_notes(record, kept.data(), kept.size(), &flush[1].id) != 0) fail(run_cause::cant_write, record);
    int results[2] = {0, 0};
    dos::sync_together(flush, 2, results);
    if (results[0] != 0) fail(run_cause::cant_write, journal_path);
    if (results[1] != 0) fail(run_cause::cant_write, record);
    for (record_note& note : kept) rs.record.notes.push_back(std::move(note));
}

bool journal_id(char* id, std::size_t size) {
    dos::file_id fid;
    dos::identify(journal_path, &fid);
    if (fid.kind != dos::file_kind::regular) return false;
    dos::stream* fp = dos::fopen(journal_path, "r");
    if (fp == nullptr) return false;
    char line[64];
    std::size_t len = 0;
    const bool got = dos::fgets(line, sizeof line, fp, &len) != nullptr &&
                     len == sizeof journal_mark - 1 + run_id_digits + 1 &&
                     std::strncmp(line, journal_mark, sizeof journal_mark - 1) == 0 && line[len - 1] == '\n' &&
                     size > run_id_digits;
    dos::fclose(fp);
    if (got) {
        std::memcpy(id, line + sizeof journal_mark - 1, run_id_digits);
        id[run_id_digits] = '\0';
    }
    return got;
}

bool journal_exists() {
    dos::file_id id;
    dos::identify(journal_path, &id);
    return id.kind != dos::file_kind::missing;
}

bool vouched_records(const run_record& rec, const char* diary, std::vector<journal_record>* records) {
    std::vector<journal_record> found;
    if (!read_vouched(rec, diary, &found)) return false;
    *records = std::move(found);
    return true;
}

bool read_journal(const run_record& rec, const char* diary, bool (*visit)(const journal_record& r, void* ctx),
                  void* ctx) {
    // Every record is checked before any is given on.
    std::vector<journal_record> records;
    if (!read_vouched(rec, diary, &records)) return false;
    for (std::size_t i = records.size(); i > 0; --i)
        if (!visit(records[i - 1], ctx)) return false;
    return true;
}

bool journal_undo(const run_record& rec, const char* diary) {
    if (find_old_diary(&rec, diary) == old_diary::foreign) return false;
    std::vector<journal_record> records;
    return read_vouched(rec, diary, &records) && journal_undo(rec, diary, records);
}

bool notes_vouch_floppy(const run_record& rec, const char* diary, std::vector<journal_record>* records) {
    if (!rec.keeps_notes || rec.committed) return false;
    std::vector<journal_record> found;
    bool on_a = false;
    bool standing = false;
    for (const record_note& note : rec.notes) {
        journal_record r;
        r.length = note.length;
        r.marks = note.marks;
        r.name = note.name;
        if (!is_run_file(r.name.c_str(), diary) || !can_undo(r, diary)) return false;
        found.push_back(r);
        if (r.name.compare(0, 2, "a:") != 0) continue;
        on_a = true;
        dos::file_id id;
        dos::identify(r.name.c_str(), &id);
        if (id.kind == dos::file_kind::missing) {
            if (r.length >= 0) return false;
            continue;
        }
        if (id.kind != dos::file_kind::regular) return false;
        standing = true;
        // A note as the run makes them: the sum of as many bytes as there
        // were, up to its bound, and some first bytes (a run writes a block
        // to every archive it notes).
        const std::int64_t data_end = std::max<std::int64_t>(r.length - r.marks, 0);
        if (note.tail_len != std::min<std::int64_t>(data_end, static_cast<std::int64_t>(note_tail_size)) ||
            note.head.empty())
            return false;
        if (undone_already(r, id)) continue;
        if (id.size < data_end) return false;
        std::string tail;
        if (!read_span(r.name.c_str(), data_end - note.tail_len, static_cast<std::size_t>(note.tail_len), &tail) ||
            (!tail.empty() && keyed_sum(rec.key, tail.data(), tail.size()) != note.tail_sum))
            return false;
        const auto shown = static_cast<std::size_t>(
            std::min<std::int64_t>(id.size - data_end, static_cast<std::int64_t>(note.head.size())));
        std::string head;
        if (!read_span(r.name.c_str(), data_end, shown, &head) || head != note.head.substr(0, shown)) return false;
    }
    if (on_a && !standing) return false;
    *records = std::move(found);
    return true;
}

bool journal_undo(const run_record& rec, const char* diary, const std::vector<journal_record>& records,
                  undo_from from) {
    // After the undo the journal is cut to its first line, then VANTEL.OLD
    // goes, then the record, then the journal: a stop between any two leaves
    // a state that the next run takes up by itself. (The old diary is only a
    // second name of the file read, or of the file an editor's save took
    // from the diary's name.)
    if (find_old_diary(&rec, diary) == old_diary::foreign) return false;
    for (std::size_t i = records.size(); i > 0; --i)
        if (!undo_record(records[i - 1])) return false;
    if (dos::sync_folder(journal_path) != 0) return false;
    if (from == undo_from::record) return remove_old_diary(rec, diary) == 0 && remove_run_record(diary) == 0;
    const auto header = static_cast<std::int64_t>(journal_header_size);
    if (dos::file_size(journal_path) > header && dos::cut_file(journal_path, header) != 0) return false;
    if (remove_old_diary(rec, diary) != 0 || remove_run_record(diary) != 0) return false;
    return dos::unlink(journal_path) == 0 && dos::sync_folder(journal_path) == 0;
}

bool journal_is_empty() {
    // Its first line, or a part of it that a stop cut short.
    const std::int64_t size = dos::file_size(journal_path);
    const std::size_t header = journal_header_size;
    if (size < 0 || size > static_cast<std::int64_t>(header)) return false;
    char bytes[journal_header_size] = "";
    const int handle = dos::open(journal_path, 1);
    if (handle < 0) return false;
    const bool read = dos::read_at(handle, 0, bytes, static_cast<std::size_t>(size)) == static_cast<long>(size);
    dos::close(handle);
    if (!read) return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(size); ++i) {
        const char c = bytes[i];
        const bool fits = i < sizeof journal_mark - 1 ? c == journal_mark[i]
                          : i < header - 2           ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                          : i == header - 2          ? c == '\r'
                                                     : c == '\n';
        if (!fits) return false;
    }
    return true;
}

void undo_run(run_state& rs) {
    if (rs.phase != run_phase::journaled) return;
    // Stopped before its record was made: only the journal's first line,
    // or a part of it, can be there.
    if (rs.made != journal_progress::and_record) {
        if (rs.made == journal_progress::journal && dos::unlink(journal_path) == 0 &&
            dos::sync_folder(journal_path) == 0)
            return;
        if (rs.made == journal_progress::none) return;
    }
    if (!journal_undo(rs.record, rs.diary))
        dos::eprintf("vantel:ERROR - can't undo this run; %s stays\n", journal_path);
}

void forget_journal(run_state& rs) {
    dos::unlink(journal_path);
    remove_run_record(rs.diary);
    enter_phase(rs, run_phase::checking);
}
