// Undo records for the files that a run appends to or creates on drive A:.
// Each record is a line "<length> <name>", the length -1 for a file that did
// not exist. A record is on the disk before its file is first written.
#include "driver/purge_journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"

namespace {

// Only a plain name at the root of drive A:, or the new diary, is ever
// recorded; anything else in the journal did not come from this program and
// is not acted on.
bool is_run_file(const char* name) {
    if (std::strcmp(name, replacement_diary) == 0) return true;
    if ((name[0] != 'a' && name[0] != 'A') || name[1] != ':') return false;
    const char* base = name + 2;
    const std::size_t len = std::strlen(base);
    if (len == 0 || len > 40) return false;
    if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return false;
    return std::strpbrk(base, "\\/:") == nullptr;
}

// Undoes one record. True when the file is as the record says.
bool undo_record(std::int64_t before, const char* name) {
    if (dos::access(name, 0) != 0) return true;
    if (before < 0) return dos::unlink(name) == 0;
    return dos::cut_file(name, before) == 0;
}

}  // namespace

journal_result journal_note(const char* dos_name) {
    const bool exists = journal_exists();
    dos::stream* jp = dos::fopen(journal_path, exists ? "a" : "w");
    if (jp == nullptr) return journal_result::cant_open;

    char line[80];
    const int n = std::snprintf(line, sizeof line, "%" PRId64 " %s\n", dos::file_size(dos_name), dos_name);
    bool ok = n > 0 && static_cast<std::size_t>(n) < sizeof line;
    ok = ok && dos::fputs(line, jp) == 0 && dos::fsync(jp) == 0;
    if (dos::fclose(jp) != 0) ok = false;
    if (ok && !exists && dos::sync_folder(journal_path) != 0) ok = false;
    return ok ? journal_result::ok : journal_result::cant_write;
}

bool journal_exists() { return dos::access(journal_path, 0) == 0; }

bool journal_undo() {
    if (!journal_exists()) return true;
    dos::stream* jp = dos::fopen(journal_path, "r");
    if (jp == nullptr) return false;

    bool ok = true;
    char line[128];
    std::size_t len = 0;
    bool line_start = true;
    while (dos::fgets(line, sizeof line, jp, &len) != nullptr) {
        const bool whole = line_start && line[len - 1] == '\n';
        line_start = line[len - 1] == '\n';
        // A record cut short by a failed write or a kill: its file was never
        // opened, since a record is complete on the disk first.
        if (!whole) continue;
        line[len - 1] = '\0';
        char* end = nullptr;
        const long long before = std::strtoll(line, &end, 10);
        if (end == line || *end != ' ' || !is_run_file(end + 1)) {
            ok = false;
            continue;
        }
        if (!undo_record(before, end + 1)) ok = false;
    }
    if (dos::ferror(jp)) ok = false;
    dos::fclose(jp);
    if (!ok || dos::sync_folder(journal_path) != 0) return false;
    return dos::unlink(journal_path) == 0 && dos::sync_folder(journal_path) == 0;
}

void journal_note_or_end(const char* dos_name) {
    switch (journal_note(dos_name)) {
        case journal_result::ok:
            return;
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
    dos::exit(0);
}

bool journal_commit() {
    if (!journal_exists()) return true;
    if (dos::sync_folder(journal_path) != 0) return false;
    return dos::unlink(journal_path) == 0 && dos::sync_folder(journal_path) == 0;
}
