// The run's record beside the diary's file: written whole under a draft's
// name and renamed into place, read back line by line.
#include "driver/run_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run_files.h"

namespace {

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
    int n = std::snprintf(text, sizeof text, "%s\nid %s\nkey %016" PRIx64 " %016" PRIx64 "\na %" PRIu64 " %" PRIu64 "\n",
                          record_mark, rec.id, rec.key.k0, rec.key.k1, rec.a_device, rec.a_inode);
    bool ok = n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
    if (rec.read.kind == dos::file_kind::regular) {
        n = std::snprintf(text, sizeof text, "old %" PRIu64 " %" PRIu64 "\n", rec.read.device, rec.read.inode);
        ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
    }
    char read_line[200];
    if (rec.has_read_sum) {
        char read_sum[33];
        format_sum(rec.read_sum, rec.sums, read_sum);
        n = std::snprintf(read_line, sizeof read_line, "read %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %ld %s\n",
                          rec.read.device, rec.read.inode, rec.read.size, rec.read.mtime_sec, rec.read.mtime_nsec,
                          read_sum);
        ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof read_line;
    }
    // A commit taken back keeps the bytes read: they tell VANTEL.OLD.
    if (!rec.committed && rec.has_read_sum) ok = ok && dos::fputs(read_line, fp) == 0;
    if (rec.committed) {
        char made_sum[33];
        format_sum(rec.made_sum, rec.sums, made_sum);
        n = std::snprintf(text, sizeof text, "committed\ndiary %s\n%smade %" PRIu64 " %" PRIu64 " %" PRId64 " %s\n",
                          rec.diary, rec.has_read_sum ? read_line : "", rec.made.device, rec.made.inode,
                          rec.made.size, made_sum);
        ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
        if (rec.carrying) {
            n = std::snprintf(text, sizeof text, "carry %" PRId64 " %" PRId64 " %" PRId64 "\n", rec.carry_at,
                              rec.carry_from, rec.carry_to);
            ok = ok && n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
        }
    }
    ok = ok && dos::fputs("end\n", fp) == 0;
    ok = (flush == record_flush::by_caller || dos::fsync(fp) == 0) && ok;
    ok = dos::fclose(fp) == 0 && ok;
    if (!ok) dos::unlink(path);
    return ok ? 0 : -1;
}

// A "read" line: the diary's file as the run read it, and the checksum of
// its bytes.
bool parse_read(const char* line, run_record* rec) {
    char read_sum[40] = "";
    rec->read.kind = dos::file_kind::regular;
    rec->has_read_sum = std::sscanf(line, "read %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %ld %39s",
                                    &rec->read.device, &rec->read.inode, &rec->read.size, &rec->read.mtime_sec,
                                    &rec->read.mtime_nsec, read_sum) == 6 &&
                        rec->read.size >= 0 && parse_sum(read_sum, &rec->read_sum, &rec->sums);
    return rec->has_read_sum;
}

// The next line of the record, its newline taken off; false at the end.
bool next_line(dos::stream* fp, char* line, int size) {
    std::size_t len = 0;
    if (dos::fgets(line, size, fp, &len) == nullptr || len == 0 || line[len - 1] != '\n') return false;
    line[len - 1] = '\0';
    return std::strlen(line) == len - 1;
}

}  // namespace

bool beside_diary(const char* diary, const char* name, char* out, std::size_t size) {
    const char* slash = std::strrchr(diary, '\\');
    const char* colon = std::strchr(diary, ':');
    const char* end = slash != nullptr ? slash + 1 : colon != nullptr ? colon + 1 : diary;
    const auto folder_len = static_cast<std::size_t>(end - diary);
    const std::size_t name_len = std::strlen(name);
    if (folder_len + name_len + 1 > size) return false;
    std::memcpy(out, diary, folder_len);
    std::memcpy(out + folder_len, name, name_len + 1);
    return true;
}

bool same_drive_a(const run_record& rec) {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    return drive_a_identity(&device, &inode) && device == rec.a_device && inode == rec.a_inode;
}

bool new_run_record(run_record* rec) {
    unsigned char random[24];
    if (dos::random_bytes(random, sizeof random) != 0 || !drive_a_identity(&rec->a_device, &rec->a_inode))
        return false;
    std::uint64_t words[3] = {};
    for (std::size_t i = 0; i < sizeof random; ++i) words[i / 8] = (words[i / 8] << 8) | random[i];
    std::snprintf(rec->id, sizeof rec->id, "%016" PRIx64, words[0]);
    rec->key = run_key{words[1], words[2]};
    rec->committed = false;
    rec->numbers = numbers_from::this_process;
    return true;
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
    char line[400];
    bool ok = next_line(fp, line, sizeof line) && std::strcmp(line, record_mark) == 0;
    ok = ok && next_line(fp, line, sizeof line) && std::sscanf(line, "id %16[0-9a-f]", rec->id) == 1 &&
         std::strlen(rec->id) == run_id_digits;
    ok = ok && next_line(fp, line, sizeof line) &&
         std::sscanf(line, "key %" SCNx64 " %" SCNx64, &rec->key.k0, &rec->key.k1) == 2;
    ok = ok && next_line(fp, line, sizeof line) &&
         std::sscanf(line, "a %" SCNu64 " %" SCNu64, &rec->a_device, &rec->a_inode) == 2;
    ok = ok && next_line(fp, line, sizeof line);
    // The old diary's identity (a record of an earlier version has none:
    // that version kept no VANTEL.OLD).
    rec->read = dos::file_id{};
    if (ok && std::strncmp(line, "old ", 4) == 0) {
        ok = std::sscanf(line, "old %" SCNu64 " %" SCNu64, &rec->read.device, &rec->read.inode) == 2;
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
    if (dos::ferror(fp)) ok = false;
    dos::fclose(fp);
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
