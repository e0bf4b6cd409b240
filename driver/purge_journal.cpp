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

#include "driver/run_end.h"
#include "driver/run_files.h"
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

// Parses one record, the CR LF taken off. False for a record that is not
// this program's.
bool parse_record(const char* line, journal_record* rec) {
    char* end = nullptr;
    const long long before = std::strtoll(line, &end, 10);
    long marks = 0;
    if (end != line && *end == '+') {
        char* after = nullptr;
        marks = std::strtol(end + 1, &after, 10);
        if (after == end + 1 || marks <= 0 || marks > before) return false;
        end = after;
    }
    if (end == line || *end != ' ' || before < -1 || !is_run_file(end + 1)) return false;
    rec->length = before;
    rec->marks = static_cast<int>(marks);
    rec->name = end + 1;
    return true;
}

// Undoes one record. True when the file is as the record says.
bool undo_record(const journal_record& rec, void*) {
    if (!can_undo(rec)) return false;
    dos::file_id id;
    dos::identify(rec.name, &id);
    if (id.kind == dos::file_kind::missing) return true;
    if (rec.length < 0) return dos::unlink(rec.name) == 0;
    const std::int64_t data = rec.length - rec.marks;
    if (rec.marks == 0) return dos::cut_file(rec.name, rec.length) == 0;
    if (id.size < data || dos::cut_file(rec.name, data) != 0) return false;
    dos::stream* fp = dos::fopen(rec.name, "a");
    if (fp == nullptr) return false;
    bool ok = true;
    for (int i = 0; i < rec.marks && ok; ++i) ok = dos::fwrite_text("\x1a", 1, fp) == 0;
    ok = dos::fsync(fp) == 0 && ok;
    return dos::fclose(fp) == 0 && ok;
}

// Reads the journal from its end to its start and gives each whole record
// to `visit`. A record cut short by a failed write or a kill is the last one,
// and its file was never opened, since a record is complete on the disk
// first.
bool visit_backwards(int handle, std::int64_t size, bool (*visit)(const journal_record&, void*), void* ctx) {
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
            journal_record rec;
            if (n > 0 && (!parse_record(line, &rec) || !visit(rec, ctx))) ok = false;
        }
        rev_len = 0;
        too_long = false;
    };
    for (std::int64_t pos = size; pos > 0 && ok;) {
        const std::int64_t start = pos > static_cast<std::int64_t>(sizeof block) ? pos - static_cast<std::int64_t>(sizeof block) : 0;
        const auto want = static_cast<std::size_t>(pos - start);
        if (dos::read_at(handle, start, block, want) != static_cast<long>(want)) return false;
        for (std::size_t i = want; i > 0 && ok; --i) {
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
    if (past_last_end && ok) finish();
    return ok;
}

}  // namespace

journal_result journal_note(const char* dos_name, int marks) {
    dos::file_id id;
    dos::identify(dos_name, &id);
    if (id.kind != dos::file_kind::missing && id.kind != dos::file_kind::regular) return journal_result::not_plain;
    const bool exists = journal_exists();
    dos::stream* jp = dos::fopen(journal_path, exists ? "a" : "w");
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

void note_or_fail(const char* dos_name, int marks) {
    // From the first record on, a failure undoes the run: the journal names
    // every file the run may have touched.
    if (current_phase() == run_phase::checking) enter_phase(run_phase::journaled);
    switch (journal_note(dos_name, marks)) {
        case journal_result::ok:
            return;
        case journal_result::not_plain:
            fail(run_cause::cant_open, dos_name);
        case journal_result::cant_open:
            fail(run_cause::cant_open, journal_path);
        case journal_result::cant_write:
            fail(run_cause::cant_write, journal_path);
    }
    fail(run_cause::cant_write, journal_path);
}

bool journal_exists() { return dos::access(journal_path, 0) == 0; }

bool read_journal(bool (*visit)(const journal_record& rec, void* ctx), void* ctx) {
    const int handle = dos::open(journal_path, 1);
    if (handle < 0) return false;
    dos::stat st{};
    const bool ok = dos::fstat(handle, &st) == 0 && visit_backwards(handle, st.st_size, visit, ctx);
    dos::close(handle);
    return ok;
}

bool can_undo(const journal_record& rec) {
    dos::file_id id;
    dos::identify(rec.name, &id);
    if (id.kind == dos::file_kind::missing) return true;
    if (id.kind != dos::file_kind::regular) return false;
    return rec.marks == 0 || rec.length < 0 || id.size >= rec.length - rec.marks;
}

bool journal_undo() {
    dos::file_id id;
    dos::identify(journal_path, &id);
    if (id.kind == dos::file_kind::missing) return true;
    if (id.kind != dos::file_kind::regular) return false;
    if (!read_journal(undo_record, nullptr) || dos::sync_folder(journal_path) != 0) return false;
    return dos::unlink(journal_path) == 0 && dos::sync_folder(journal_path) == 0;
}

void undo_run() {
    if (!journal_undo()) std::printf("vantel:ERROR - can't undo this run; %s stays\n", journal_path);
}
