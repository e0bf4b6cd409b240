// Undo records for the files that a run appends to or creates on drive A:.
// Each record is a line "<length> <name>", the length -1 for a file that did
// not exist, or "<length>+<marks> <name>" for a file whose last <marks> bytes
// are end marks that the run takes off and puts back. A record is on the
// disk before its file is first written.
#include "driver/purge_journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"

namespace {

// True for the new diary's name beside the diary's file: on C:, or on the
// drive that stands for the folder of a linked diary's file.
bool is_replacement(const char* name) {
    const char* base = std::strrchr(name, '\\');
    base = base != nullptr ? base + 1 : name + 2;
    if (std::strcmp(base, replacement_name) != 0) return false;
    return std::strncmp(name, "c:\\system\\", 10) == 0 || std::strncmp(name, "@:", 2) == 0;
}

// Only a plain name at the root of drive A:, or the new diary, is ever
// recorded; anything else in the journal did not come from this program and
// is not acted on.
bool is_run_file(const char* name) {
    if (is_replacement(name)) return true;
    if ((name[0] != 'a' && name[0] != 'A') || name[1] != ':') return false;
    const char* base = name + 2;
    const std::size_t len = std::strlen(base);
    if (len == 0 || len > 40) return false;
    if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return false;
    return std::strpbrk(base, "\\/:") == nullptr;
}

// Undoes one record. True when the file is as the record says.
bool undo_record(std::int64_t before, int marks, const char* name) {
    dos::file_id id;
    dos::identify(name, &id);
    if (id.kind == dos::file_kind::missing) return true;
    if (id.kind != dos::file_kind::regular) return false;
    if (before < 0) return dos::unlink(name) == 0;
    const std::int64_t data = before - marks;
    if (marks == 0) return dos::cut_file(name, before) == 0;
    if (id.size < data || dos::cut_file(name, data) != 0) return false;
    dos::stream* fp = dos::fopen(name, "a");
    if (fp == nullptr) return false;
    bool ok = true;
    for (int i = 0; i < marks && ok; ++i) ok = dos::fwrite_text("\x1a", 1, fp) == 0;
    ok = dos::fsync(fp) == 0 && ok;
    return dos::fclose(fp) == 0 && ok;
}

// Parses and undoes one record, the CR LF taken off. False for a record that
// is not this program's, or one that could not be undone.
bool undo_line(char* line) {
    char* end = nullptr;
    const long long before = std::strtoll(line, &end, 10);
    long marks = 0;
    if (end != line && *end == '+') {
        char* after = nullptr;
        marks = std::strtol(end + 1, &after, 10);
        if (after == end + 1 || marks <= 0 || marks > before) return false;
        end = after;
    }
    if (end == line || *end != ' ' || !is_run_file(end + 1)) return false;
    return undo_record(before, static_cast<int>(marks), end + 1);
}

// Reads the journal from its end to its start and undoes each whole record.
// A record cut short by a failed write or a kill is the last one, and its
// file was never opened, since a record is complete on the disk first.
bool undo_backwards(int handle, std::int64_t size) {
    bool ok = true;
    char block[4096];
    char rev[128];  // the record being gathered, its bytes in reverse
    std::size_t rev_len = 0;
    bool too_long = false;
    bool past_last_end = false;
    auto finish = [&] {
        if (too_long) {
            ok = false;
        } else if (rev_len > 0) {
            char line[sizeof rev + 1];
            std::size_t n = 0;
            for (std::size_t i = rev_len; i > 0; --i)
                if (rev[i - 1] != '\r') line[n++] = rev[i - 1];
            line[n] = '\0';
            if (n > 0 && !undo_line(line)) ok = false;
        }
        rev_len = 0;
        too_long = false;
    };
    for (std::int64_t pos = size; pos > 0;) {
        const std::int64_t start = pos > static_cast<std::int64_t>(sizeof block) ? pos - static_cast<std::int64_t>(sizeof block) : 0;
        const auto want = static_cast<std::size_t>(pos - start);
        if (dos::read_at(handle, start, block, want) != static_cast<long>(want)) return false;
        for (std::size_t i = want; i > 0; --i) {
            const char c = block[i - 1];
            if (c == '\n') {
                if (past_last_end) finish();
                past_last_end = true;
                rev_len = 0;
                too_long = false;
            } else if (past_last_end) {
                if (rev_len < sizeof rev) {
                    rev[rev_len++] = c;
                } else {
                    too_long = true;
                }
            }
        }
        pos = start;
    }
    if (past_last_end) finish();
    return ok;
}

}  // namespace

bool replacement_path(const char* diary, char* out, std::size_t size) {
    const char* slash = std::strrchr(diary, '\\');
    const char* colon = std::strchr(diary, ':');
    const char* end = slash != nullptr ? slash + 1 : colon != nullptr ? colon + 1 : diary;
    const auto folder_len = static_cast<std::size_t>(end - diary);
    if (folder_len + sizeof replacement_name > size) return false;
    std::memcpy(out, diary, folder_len);
    std::memcpy(out + folder_len, replacement_name, sizeof replacement_name);
    return true;
}

journal_result journal_note(const char* dos_name, int marks, dos::file_mode new_files) {
    dos::file_id id;
    dos::identify(dos_name, &id);
    if (id.kind != dos::file_kind::missing && id.kind != dos::file_kind::regular) return journal_result::not_plain;
    const bool exists = journal_exists();
    dos::stream* jp = dos::fopen(journal_path, exists ? "a" : "w", new_files);
    if (jp == nullptr) return journal_result::cant_open;

    char line[80];
    const std::int64_t length = id.kind == dos::file_kind::missing ? -1 : id.size;
    const int n = marks > 0 ? std::snprintf(line, sizeof line, "%" PRId64 "+%d %s\n", length, marks, dos_name)
                            : std::snprintf(line, sizeof line, "%" PRId64 " %s\n", length, dos_name);
    bool ok = n > 0 && static_cast<std::size_t>(n) < sizeof line;
    ok = ok && dos::fputs(line, jp) == 0 && dos::fsync(jp) == 0;
    if (dos::fclose(jp) != 0) ok = false;
    if (ok && !exists && dos::sync_folder(journal_path) != 0) ok = false;
    return ok ? journal_result::ok : journal_result::cant_write;
}

bool journal_exists() { return dos::access(journal_path, 0) == 0; }

bool journal_undo() {
    dos::file_id id;
    dos::identify(journal_path, &id);
    if (id.kind == dos::file_kind::missing) return true;
    if (id.kind != dos::file_kind::regular) return false;
    const int handle = dos::open(journal_path, 1);
    if (handle < 0) return false;
    dos::stat st{};
    const bool ok = dos::fstat(handle, &st) == 0 && undo_backwards(handle, st.st_size);
    dos::close(handle);
    if (!ok || dos::sync_folder(journal_path) != 0) return false;
    return dos::unlink(journal_path) == 0 && dos::sync_folder(journal_path) == 0;
}

void journal_note_or_end(const char* dos_name, int marks, dos::file_mode new_files) {
    switch (journal_note(dos_name, marks, new_files)) {
        case journal_result::ok:
            return;
        case journal_result::not_plain:
            std::printf("\nvantel:ERROR - can't open %s\n", dos_name);
            break;
        case journal_result::cant_open:
            std::printf("\nvantel:ERROR - can't open %s\n", journal_path);
            break;
        case journal_result::cant_write:
            std::printf("vantel:ERROR - can't write %s\n", journal_path);
            break;
    }
    end_undone();
}

void undo_run() {
    if (!journal_undo()) std::printf("vantel:ERROR - can't undo this run; %s stays\n", journal_path);
}

void end_undone() {
    dos::close_all_streams();
    undo_run();
    dos::exit(1);
}
