// The run's record beside the diary's file: written whole under a draft's
// name and renamed into place, read back line by line.
#include "driver/run_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run_files.h"

namespace {

// The writer and the reader below share one fixed order of lines: this mark, id, key, a, an
// optional old, then for a commit committed, diary, read, made and an optional carry, and last
// end. A change to one side needs the same change to the other.
constexpr char record_mark[] = "vantel run 2";
constexpr const char* record_name = run_record_name;
constexpr const char* draft_name = run_record_draft;

// The record holds a key: nobody but its owner reads it.
constexpr dos::file_mode record_mode = 0600;

bool drive_a_identity(std::uint64_t* device, std::uint64_t* inode) {
    // A:'s folder, or the folder a link there leads to.
    dos::file_id id;
    dos::identify_target("a:", &id);
    *device = id.device;
    *inode = id.inode;
    return id.kind == dos::file_kind::folder;
}

// A sum as the record writes it: 32 hex digits for XXH3-128, the high word
// first; 16 for the sum of an earlier version's record.
void format_sum(const dos::content_sum& sum, dos::sum_form form, char (&out)[33]) {
    if (form == dos::sum_form::xxh3) {
        std::snprintf(out, sizeof out, "%016" PRIx64 "%016" PRIx64, sum.high, sum.low);
    } else {
        std::snprintf(out, sizeof out, "%016" PRIx64, sum.low);
    }
}

// A sum as format_sum writes it; its length tells its form.
bool parse_sum(const char* text, dos::content_sum* sum, dos::sum_form* form) {
    const std::size_t len = std::strlen(text);
    if ((len != 16 && len != 32) || std::strspn(text, "0123456789abcdef") != len) return false;
    char word[17] = "";
    std::memcpy(word, text, 16);
    const std::uint64_t first = std::strtoull(word, nullptr, 16);
    if (len == 16) {
        *sum = dos::content_sum{first, 0};
        *form = dos::sum_form::older;
        return true;
    }
    std::memcpy(word, text + 16, 16);
    *sum = dos::content_sum{std::strtoull(word, nullptr, 16), first};
    *form = dos::sum_form::xxh3;
    return true;
}

// A field of the record that may be empty: "-" for none.
const char* field(const char* text) { return text[0] != '\0' ? text : "-"; }

// A field as field() writes it, into `out` (which holds `size` bytes).
void unfield(const char* text, char* out, std::size_t size) {
    if (std::strcmp(text, "-") == 0) text = "";
    std::snprintf(out, size, "%s", text);
}

// " <boot> <mount>": where the numbers of the line it ends were read.
std::string origin_fields(const dos::number_origin& o) {
    return std::string(" ") + field(o.boot) + " " + field(o.mount);
}

// The same, read back; a line of an earlier version has none, and its
// numbers hold nowhere.
void parse_origin(const char* boot, const char* mount, int fields, dos::number_origin* o) {
    *o = dos::number_origin{};
    if (fields < 2) return;
    unfield(boot, o->boot, sizeof o->boot);
    unfield(mount, o->mount, sizeof o->mount);
}

// A note as the record keeps it, after its "notes" line:
// "note <seq> <length>[+<marks>] <tail length> <tail sum> <head> <name>",
// the head in hex ("-" for none). The name comes last: nothing follows it.
bool format_note(const record_note& n, std::string* out) {
    char line[512];
    char length[40];
    if (n.marks > 0) {
        std::snprintf(length, sizeof length, "%" PRId64 "+%d", n.length, n.marks);
    } else {
        std::snprintf(length, sizeof length, "%" PRId64, n.length);
    }
    char head[2 * note_head_size + 2] = "-";
    static const char digits[] = "0123456789abcdef";
    if (n.head.size() > note_head_size) return false;
    for (std::size_t i = 0; i < n.head.size(); ++i) {
        head[2 * i] = digits[static_cast<unsigned char>(n.head[i]) >> 4];
        head[2 * i + 1] = digits[static_cast<unsigned char>(n.head[i]) & 15];
        head[2 * i + 2] = '\0';
    }
    const int len = std::snprintf(line, sizeof line, "note %ld %s %" PRId64 " %016" PRIx64 " %s %s\n", n.seq, length,
                                  n.tail_len, n.tail_sum, head, n.name.c_str());
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof line) return false;
    *out += line;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A note's line as format_note writes it, its newline taken off.
bool parse_note(const char* line, record_note* n) {
    char length[40] = "";
    char head[2 * note_head_size + 2] = "";
    int name_at = 0;
    if (std::sscanf(line, "note %ld %39s %" SCNd64 " %" SCNx64 " %65s %n", &n->seq, length, &n->tail_len,
                    &n->tail_sum, head, &name_at) != 5 ||
        name_at == 0 || line[name_at] == '\0' || n->seq < 1 || n->tail_len < 0 ||
        n->tail_len > static_cast<std::int64_t>(note_tail_size))
        return false;
    char* end = nullptr;
    n->length = std::strtoll(length, &end, 10);
    n->marks = 0;
    if (end != length && *end == '+') {
        char* after = nullptr;
        const long marks = std::strtol(end + 1, &after, 10);
        if (after == end + 1 || marks <= 0 || marks > n->length) return false;
        n->marks = static_cast<int>(marks);
        end = after;
    }
    if (end == length || *end != '\0' || n->length < -1) return false;
    n->head.clear();
    const std::size_t digits = std::strlen(head);
    if (std::strcmp(head, "-") != 0) {
        if (digits % 2 != 0 || digits > 2 * note_head_size) return false;
        for (std::size_t i = 0; i < digits; i += 2) {
            const int hi = hex_digit(head[i]);
            const int lo = hex_digit(head[i + 1]);
            if (hi < 0 || lo < 0) return false;
            n->head += static_cast<char>(hi * 16 + lo);
        }
    }
    n->name = line + name_at;
    return true;
}

// Writes `rec` to the new file `path` beside the diary's file `diary`,
// flushed to the disk as `flush` says. The file is the diary's owner's
// before its first byte (a run as root makes it). 0, or -1.
int write_record(const char* path, const char* diary, const run_record& rec, record_flush flush) {
    dos::stream* fp = dos::fopen(path, "wx", record_mode);
    if (fp == nullptr) return -1;
    if (dos::fgive_owner(fp, diary) != 0) {
        dos::fclose(fp);
        dos::unlink(path);
        return -1;
    }
    char text[900];
    const std::string c_origin = origin_fields(rec.c_origin);
    int n = std::snprintf(text, sizeof text,
                          "%s\nid %s\nkey %016" PRIx64 " %016" PRIx64 "\na %" PRIu64 " %" PRIu64 "%s %s %s\n",
                          record_mark, rec.id, rec.key.k0, rec.key.k1, rec.a_device, rec.a_inode,
                          origin_fields(rec.a_origin).c_str(), field(rec.a_volume), field(rec.a_path));
    bool ok = n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
    if (rec.read.kind == dos::file_kind::regular) {
        n = std::snprintf(text, sizeof text, "old %" PRIu64 " %" PRIu64 "%s\n", rec.read.device, rec.read.inode,
                          c_origin.c_str());
        ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
    }
    char read_line[300];
    if (rec.has_read_sum) {
        char read_sum[33];
        format_sum(rec.read_sum, rec.sums, read_sum);
        n = std::snprintf(read_line, sizeof read_line,
                          "read %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %ld %s%s\n", rec.read.device,
                          rec.read.inode, rec.read.size, rec.read.mtime_sec, rec.read.mtime_nsec, read_sum,
                          c_origin.c_str());
        ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof read_line;
    }
    // A commit taken back keeps the bytes read: they tell VANTEL.OLD.
    if (!rec.committed && rec.has_read_sum) ok = ok && dos::fputs(read_line, fp) == 0;
    if (rec.committed) {
        char made_sum[33];
        format_sum(rec.made_sum, rec.sums, made_sum);
        n = std::snprintf(text, sizeof text, "committed\ndiary %s\n%smade %" PRIu64 " %" PRIu64 " %" PRId64 " %s%s\n",
                          rec.diary, rec.has_read_sum ? read_line : "", rec.made.device, rec.made.inode,
                          rec.made.size, made_sum, c_origin.c_str());
        ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
        if (rec.carrying) {
            n = std::snprintf(text, sizeof text, "carry %" PRId64 " %" PRId64 " %" PRId64 "\n", rec.carry_at,
                              rec.carry_from, rec.carry_to);
            ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
        }
    }
    ok = ok && dos::fputs("end\n", fp) == 0;
    // What the journal noted goes on in the record until the commit.
    if (!rec.committed && rec.keeps_notes) {
        std::string notes = "notes\n";
        for (const record_note& note : rec.notes) ok = ok && format_note(note, &notes);
        ok = ok && dos::fputs(notes.c_str(), fp) == 0;
    }
    ok = (flush == record_flush::by_caller || dos::fsync(fp) == 0) && ok;
    ok = dos::fclose(fp) == 0 && ok;
    if (!ok) dos::unlink(path);
    return ok ? 0 : -1;
}

// A "read" line: the diary's file as the run read it, and the checksum of
// its bytes.
bool parse_read(const char* line, run_record* rec) {
    char read_sum[40] = "";
    char boot[48] = "";
    char mount[48] = "";
    rec->read.kind = dos::file_kind::regular;
    const int got = std::sscanf(line, "read %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %ld %39s %47s %47s",
                                &rec->read.device, &rec->read.inode, &rec->read.size, &rec->read.mtime_sec,
                                &rec->read.mtime_nsec, read_sum, boot, mount);
    rec->has_read_sum = got >= 6 && rec->read.size >= 0 && parse_sum(read_sum, &rec->read_sum, &rec->sums);
    parse_origin(boot, mount, got - 6, &rec->c_origin);
    return rec->has_read_sum;
}

// The "a" line: A:'s numbers, where they were read, A:'s lasting identity
// and its host folder (an earlier version's line has the numbers alone).
bool parse_drive_a(const char* line, run_record* rec) {
    char boot[48] = "";
    char mount[48] = "";
    char volume[64] = "";
    int path_at = 0;
    const int got = std::sscanf(line, "a %" SCNu64 " %" SCNu64 " %47s %47s %63s %n", &rec->a_device, &rec->a_inode,
                                boot, mount, volume, &path_at);
    if (got < 2) return false;
    parse_origin(boot, mount, got - 2, &rec->a_origin);
    rec->a_volume[0] = '\0';
    rec->a_path[0] = '\0';
    if (got == 5) {
        unfield(volume, rec->a_volume, sizeof rec->a_volume);
        if (path_at > 0 && std::strlen(line + path_at) < sizeof rec->a_path)
            unfield(line + path_at, rec->a_path, sizeof rec->a_path);
    }
    return true;
}

// The next line of the record, its newline taken off; false at the end.
bool next_line(dos::stream* fp, char* line, int size) {
    std::size_t len = 0;
    // A line without its newline is refused, whether the file ends there or the buffer is full.
    // With a size of 400, 398 characters and the newline fit; 399 characters do not.
    if (dos::fgets(line, size, fp, &len) == nullptr || len == 0 || line[len - 1] != '\n') return false;
    line[len - 1] = '\0';
    // A shorter strlen means a zero byte inside the line, which the later comparisons would take
    // for its end.
    return std::strlen(line) == len - 1;
}

}  // namespace

bool beside_diary(const char* diary, const char* name, char* out, std::size_t size) {
    const char* slash = std::strrchr(diary, '\\');
    const char* colon = std::strchr(diary, ':');
    // The folder part ends after the last backslash, else after the first colon, else it is empty:
    // c:\system\diary.dry gives c:\system\, c:diary.dry gives c:, and diary.dry gives nothing.
    const char* end = slash != nullptr ? slash + 1 : colon != nullptr ? colon + 1 : diary;
    const auto folder_len = static_cast<std::size_t>(end - diary);
    const std::size_t name_len = std::strlen(name);
    if (folder_len + name_len + 1 > size) return false;
    std::memcpy(out, diary, folder_len);
    std::memcpy(out + folder_len, name, name_len + 1);
    return true;
}

namespace {

// True when drive A: is on another file system than the one the record
// names: both lasting identities known, and different.
bool other_volume_a(const run_record& rec) {
    char volume[sizeof rec.a_volume];
    dos::lasting_volume("a:", volume, sizeof volume);
    return rec.a_volume[0] != '\0' && volume[0] != '\0' && std::strcmp(volume, rec.a_volume) != 0;
}

}  // namespace

drive_a_match same_drive_a(const run_record& rec) {
    if (other_volume_a(rec)) return drive_a_match::other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    const bool found = drive_a_identity(&device, &inode);
    if (rec.a_numbers_hold)
        return found && device == rec.a_device && inode == rec.a_inode ? drive_a_match::same : drive_a_match::other;
    // A folder floppy is found by its host path, where nothing else tells.
    char volume[sizeof rec.a_volume];
    char path[sizeof rec.a_path];
    dos::lasting_volume("a:", volume, sizeof volume);
    if (rec.a_volume[0] == '\0' && volume[0] == '\0' && rec.a_path[0] != '\0' &&
        dos::resolved_host_path("a:", path, sizeof path) && std::strcmp(path, rec.a_path) != 0)
        return drive_a_match::other;
    return drive_a_match::unknown;
}

bool new_run_record(run_record* rec, const char* diary) {
    unsigned char random[24];
    if (dos::random_bytes(random, sizeof random) != 0 || !drive_a_identity(&rec->a_device, &rec->a_inode))
        return false;
    dos::origin_of("a:", &rec->a_origin);
    dos::lasting_volume("a:", rec->a_volume, sizeof rec->a_volume);
    if (!dos::resolved_host_path("a:", rec->a_path, sizeof rec->a_path) ||
        std::strpbrk(rec->a_path, "\r\n") != nullptr)
        rec->a_path[0] = '\0';
    dos::origin_of(diary, &rec->c_origin);
    rec->a_numbers_hold = true;
    rec->c_numbers_hold = true;
    std::uint64_t words[3] = {};
    for (std::size_t i = 0; i < sizeof random; ++i) words[i / 8] = (words[i / 8] << 8) | random[i];
    std::snprintf(rec->id, sizeof rec->id, "%016" PRIx64, words[0]);
    rec->key = run_key{words[1], words[2]};
    rec->committed = false;
    rec->numbers = numbers_from::this_process;
    return true;
}

int append_record_notes(const char* record_path, const record_note* notes, std::size_t n, dos::file_id* id) {
    std::string lines;
    for (std::size_t i = 0; i < n; ++i)
        if (!format_note(notes[i], &lines)) return -1;
    dos::stream* fp = dos::fopen(record_path, "a");
    if (fp == nullptr) return -1;
    bool ok = dos::fidentify(fp, id) == 0 && dos::fwrite_text(lines.data(), lines.size(), fp) == 0;
    ok = dos::fclose(fp) == 0 && ok;
    return ok ? 0 : -1;
}

record_placed commit_run_record(const char* diary, const run_record& rec) {
    if (write_record_draft(diary, rec) != 0) return record_placed::not_placed;
    return place_record_draft(diary);
}

int write_record_draft(const char* diary, const run_record& rec, record_flush flush) {
    char draft[beside_path_size];
    if (!beside_diary(diary, draft_name, draft, sizeof draft)) return -1;
    dos::unlink(draft);
    return write_record(draft, diary, rec, flush);
}

record_placed place_record_draft(const char* diary) {
    char path[beside_path_size];
    char draft[beside_path_size];
    if (!beside_diary(diary, record_name, path, sizeof path) || !beside_diary(diary, draft_name, draft, sizeof draft))
        return record_placed::not_placed;
    if (dos::rename(draft, path) != 0) {
        dos::unlink(draft);
        return record_placed::not_placed;
    }
    return dos::sync_folder(path) == 0 ? record_placed::on_disk : record_placed::not_forced;
}

namespace {

// The record in the file `path`.
record_found read_record_at(const char* path, run_record* rec) {
    dos::file_id id;
    dos::identify(path, &id);
    if (id.kind == dos::file_kind::missing) return record_found::none;
    if (id.kind != dos::file_kind::regular) return record_found::unreadable;
    dos::stream* fp = dos::fopen(path, "r");
    if (fp == nullptr) return record_found::unreadable;
    char line[512];
    bool ok = next_line(fp, line, sizeof line) && std::strcmp(line, record_mark) == 0;
    ok = ok && next_line(fp, line, sizeof line) && std::sscanf(line, "id %16[0-9a-f]", rec->id) == 1 &&
         std::strlen(rec->id) == run_id_digits;
    ok = ok && next_line(fp, line, sizeof line) &&
         std::sscanf(line, "key %" SCNx64 " %" SCNx64, &rec->key.k0, &rec->key.k1) == 2;
    ok = ok && next_line(fp, line, sizeof line) && parse_drive_a(line, rec);
    ok = ok && next_line(fp, line, sizeof line);
    // The old diary's identity (a record of an earlier version has none:
    // that version kept no VANTEL.OLD).
    rec->read = dos::file_id{};
    rec->c_origin = dos::number_origin{};
    if (ok && std::strncmp(line, "old ", 4) == 0) {
        char boot[48] = "";
        char mount[48] = "";
        const int got = std::sscanf(line, "old %" SCNu64 " %" SCNu64 " %47s %47s", &rec->read.device,
                                    &rec->read.inode, boot, mount);
        ok = got >= 2;
        parse_origin(boot, mount, got - 2, &rec->c_origin);
        rec->read.kind = dos::file_kind::regular;
        ok = ok && next_line(fp, line, sizeof line);
    }
    rec->has_read_sum = false;
    rec->numbers = numbers_from::stored;
    if (ok && std::strncmp(line, "read ", 5) == 0) {
        // A commit taken back: the bytes read, as a committed record has them.
        ok = parse_read(line, rec) && next_line(fp, line, sizeof line) && std::strcmp(line, "end") == 0;
    }
    const dos::file_id old = rec->read;
    rec->committed = ok && std::strcmp(line, "committed") == 0;
    rec->carrying = false;
    if (rec->committed) {
        ok = next_line(fp, line, sizeof line) && std::strncmp(line, "diary ", 6) == 0 &&
             std::strlen(line + 6) < sizeof rec->diary;
        if (ok) std::memcpy(rec->diary, line + 6, std::strlen(line + 6) + 1);
        rec->read.kind = dos::file_kind::regular;
        rec->made.kind = dos::file_kind::regular;
        char made_sum[40] = "";
        dos::sum_form made_form = dos::sum_form::xxh3;
        ok = ok && next_line(fp, line, sizeof line) && parse_read(line, rec);
        ok = ok && next_line(fp, line, sizeof line) &&
             std::sscanf(line, "made %" SCNu64 " %" SCNu64 " %" SCNd64 " %39s", &rec->made.device, &rec->made.inode,
                         &rec->made.size, made_sum) == 4 &&
             parse_sum(made_sum, &rec->made_sum, &made_form) && made_form == rec->sums;
        // The old diary named twice is one file.
        ok = ok && (old.kind == dos::file_kind::missing ||
                    (old.device == rec->read.device && old.inode == rec->read.inode));
        ok = ok && next_line(fp, line, sizeof line);
        if (ok && std::strncmp(line, "carry ", 6) == 0) {
            ok = std::sscanf(line, "carry %" SCNd64 " %" SCNd64 " %" SCNd64, &rec->carry_at, &rec->carry_from,
                             &rec->carry_to) == 3 &&
                 rec->carry_at >= 0 && rec->carry_from >= rec->read.size && rec->carry_to >= rec->carry_from;
            rec->carrying = true;
            ok = ok && next_line(fp, line, sizeof line);
        }
    }
    ok = ok && std::strcmp(line, "end") == 0;
    // The notes, in the order made; a last line that a stop cut short was
    // never on the disk with the journal's, and its files were never
    // written: it is passed over.
    rec->keeps_notes = false;
    rec->notes.clear();
    std::size_t len = 0;
    if (ok && !rec->committed && dos::fgets(line, sizeof line, fp, &len) != nullptr) {
        ok = len == 6 && std::strcmp(line, "notes\n") == 0;
        rec->keeps_notes = ok;
        while (ok && dos::fgets(line, sizeof line, fp, &len) != nullptr) {
            if (len == 0 || line[len - 1] != '\n') break;
            line[len - 1] = '\0';
            record_note note;
            ok = std::strlen(line) == len - 1 && parse_note(line, &note) &&
                 note.seq == static_cast<long>(rec->notes.size()) + 1;
            if (ok) rec->notes.push_back(std::move(note));
        }
    }
    if (dos::ferror(fp)) ok = false;
    dos::fclose(fp);
    // Its numbers hold where they were read in this boot and this mount:
    // A:'s folder's, and the record's own folder's (the diary's). A record
    // that does not say where (an earlier version's, or one from a host
    // that does not tell) is judged by its numbers as that version was.
    const auto holds = [](const dos::number_origin& then, const char* where) {
        if (then.boot[0] == '\0' || then.mount[0] == '\0') return true;
        dos::number_origin now;
        dos::origin_of(where, &now);
        return dos::origins_match(then, now);
    };
    rec->a_numbers_hold = holds(rec->a_origin, "a:");
    rec->c_numbers_hold = holds(rec->c_origin, path);
    return ok ? record_found::read : record_found::unreadable;
}

}  // namespace

record_found read_run_record(const char* diary, run_record* rec) {
    char path[beside_path_size];
    if (!beside_diary(diary, record_name, path, sizeof path)) return record_found::unreadable;
    return read_record_at(path, rec);
}

bool read_sum_from_draft(const char* diary, run_record* rec) {
    char path[beside_path_size];
    run_record draft;
    if (!beside_diary(diary, draft_name, path, sizeof path) || read_record_at(path, &draft) != record_found::read)
        return false;
    if (std::strcmp(draft.id, rec->id) != 0 || draft.key.k0 != rec->key.k0 || draft.key.k1 != rec->key.k1 ||
        !draft.has_read_sum)
        return false;
    rec->read.size = draft.read.size;
    rec->read_sum = draft.read_sum;
    rec->sums = draft.sums;
    rec->has_read_sum = true;
    return true;
}

bool record_draft_left(const char* diary) {
    char draft[beside_path_size];
    return beside_diary(diary, draft_name, draft, sizeof draft) && dos::access(draft, 0) == 0;
}

int remove_run_record(const char* diary) {
    char path[beside_path_size];
    char draft[beside_path_size];
    if (!beside_diary(diary, record_name, path, sizeof path) || !beside_diary(diary, draft_name, draft, sizeof draft))
        return -1;
    if (dos::access(draft, 0) == 0 && dos::unlink(draft) != 0) return -1;
    if (dos::access(path, 0) == 0 && dos::unlink(path) != 0) return -1;
    return dos::sync_folder(path);
}
