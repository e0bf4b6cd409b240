// The commit record: the diary's file as the run read it and the new
// diary's size and checksum, in the journal's place; and the finish of a
// replacement, by the run itself or by the next run.
#include "driver/commit_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/purge_journal.h"
#include "driver/split_diary.h"
#include "support/mvfile.h"

namespace {

// First line of the record. It is 15 characters, so read_commit expects a line of 16 with the
// newline and takes a journal that begins otherwise for one of undo records.
constexpr char record_mark[] = "vantel commit 1";

// Prints `what` before `why`, the reverse of the parameter order, and ends the program with 1.
// Since it never returns, code after a call can rely on the tested condition.
[[noreturn]] void cant_finish(const char* why, const char* what, const char* holds) {
    std::printf("vantel:ERROR - can't finish the run that was stopped: %s %s\n", what, why);
    std::printf("vantel: its archives on A: are complete; %s\n", holds);
    dos::exit(1);
}

// True when `name` holds exactly the new diary the record names.
bool holds_new_diary(const char* name, const commit_record& rec) {
    // Size and checksum must both match. A failed scan counts as no match, so the caller turns to
    // its next source or stops.
    dos::end_mark em;
    return dos::scan_end_mark(name, &em) == 0 && em.size == rec.new_size && em.checksum == rec.new_sum;
}

}  // namespace

int write_commit(const commit_record& rec, dos::file_mode new_files) {
    // Clears a draft left by an earlier stop, because "wx" refuses to open a name that exists.
    dos::unlink(record_draft);
    dos::stream* fp = dos::fopen(record_draft, "wx", new_files);
    if (fp == nullptr) return -1;
    char text[600];
    // Five lines, which read_commit reads back in this order. With a path of 299 characters and
    // every number at its widest the text is 495 characters, so it fits 600. The closing "end"
    // shows that the record was not cut short.
    const int n = std::snprintf(text, sizeof text,
                                "%s\ndiary %s\nread %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %ld %016" PRIx64
                                "\nnew %" PRId64 " %016" PRIx64 "\nend\n",
                                record_mark, rec.diary, rec.read.device, rec.read.inode, rec.read.size,
                                rec.read.mtime_sec, rec.read.mtime_nsec, rec.read_sum, rec.new_size, rec.new_sum);
    bool ok = n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
    // `ok` stands last so that the flush and the close run even after a failed write. Both come
    // before the rename, so the journal's name never leads to a record that was not flushed.
    ok = dos::fsync(fp) == 0 && ok;
    ok = dos::fclose(fp) == 0 && ok;
    if (!ok || dos::rename(record_draft, journal_path) != 0) {
        dos::unlink(record_draft);
        return -1;
    }
    // From here the record is in the journal's place, so a failure can no longer be reported as
    // -1, which would mean that undoing is still possible.
    return dos::sync_folder(journal_path) == 0 ? 0 : 1;
}

// Fields of `rec` may be partly filled when this returns -1; use them only after 1.
int read_commit(commit_record* rec) {
    dos::file_id id;
    // Asked before opening, so that a missing journal gives 0 while one that exists but can't be
    // opened gives -1.
    dos::identify(journal_path, &id);
    if (id.kind == dos::file_kind::missing) return 0;
    dos::stream* fp = dos::fopen(journal_path, "r");
    if (fp == nullptr) return -1;
    char line[400];
    std::size_t len = 0;
    int found = 0;
    const std::size_t mark_len = sizeof record_mark - 1;
    if (dos::fgets(line, sizeof line, fp, &len) != nullptr && len == mark_len + 1 &&
        std::memcmp(line, record_mark, mark_len) == 0 && line[mark_len] == '\n') {
        found = -1;  // a record, unless a line of it is wrong
        char diary_line[400] = "";
        char read_line[400] = "";
        char new_line[400] = "";
        char end_line[16] = "";
        // All four remaining lines must be there, and the last must be "end" with its newline;
        // otherwise the result stays -1.
        if (dos::fgets(diary_line, sizeof diary_line, fp) != nullptr &&
            dos::fgets(read_line, sizeof read_line, fp) != nullptr &&
            dos::fgets(new_line, sizeof new_line, fp) != nullptr && dos::fgets(end_line, sizeof end_line, fp) != nullptr &&
            std::strcmp(end_line, "end\n") == 0 && std::strncmp(diary_line, "diary ", 6) == 0) {
            // `name_len` counts the newline. A path of 299 characters gives 300, the largest
            // accepted: 299 characters are copied and the NUL goes to index 299. A length of 1 is
            // an empty name and is refused.
            const std::size_t name_len = std::strlen(diary_line + 6);
            const bool name_ok = name_len > 1 && name_len <= sizeof rec->diary;
            if (name_ok) {
                std::memcpy(rec->diary, diary_line + 6, name_len - 1);
                rec->diary[name_len - 1] = '\0';
            }
            // The kind is not written in the record, so it is set here.
            rec->read.kind = dos::file_kind::regular;
            const bool read_ok = std::sscanf(read_line, "read %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %ld %" SCNx64,
                                             &rec->read.device, &rec->read.inode, &rec->read.size, &rec->read.mtime_sec,
                                             &rec->read.mtime_nsec, &rec->read_sum) == 6;
            const bool new_ok = std::sscanf(new_line, "new %" SCNd64 " %" SCNx64, &rec->new_size, &rec->new_sum) == 2;
            if (name_ok && read_ok && new_ok) found = 1;
        }
    }
    // Overrides even a 0, so that a read error on the first line is not mistaken for a journal of
    // undo records.
    if (dos::ferror(fp)) found = -1;
    dos::fclose(fp);
    return found;
}

namespace {

// Deletes a:ndiary.tmp and the record, once the diary is replaced.
bool delete_leftovers() {
    dos::file_id left;
    dos::identify(temp_diary, &left);
    // A file of unknown kind counts as present, so the deletion is tried and its failure reported.
    // A file already gone is passed over, which lets this be repeated after a stop.
    const bool there = left.kind == dos::file_kind::unknown || dos::access(temp_diary, 0) == 0;
    // The record goes last: while it exists, the next run knows there is a replacement to finish.
    if (there && dos::unlink(temp_diary) != 0) {
        std::printf("vantel:ERROR - can't delete %s; the next run will finish it\n", temp_diary);
        return false;
    }
    // Should the deletions not last, the next run finds the diary replaced
    // and only deletes what is left.
    dos::sync_folder(temp_diary);
    if (dos::unlink(journal_path) != 0) {
        std::printf("vantel:ERROR - can't delete %s; the next run will finish it\n", journal_path);
        return false;
    }
    dos::sync_folder(journal_path);
    return true;
}

}  // namespace

bool finish_replacement(const char* replacement, const char* diary, const char* diary_name) {
    // The rename must be on the disk before delete_leftovers removes a:ndiary.tmp and the record,
    // from which the step could be repeated.
    if (dos::rename(replacement, diary) != 0 || dos::sync_folder(diary) != 0) {
        std::printf("vantel:ERROR - can't move %s to %s; the next run will finish it\n", temp_diary, diary_name);
        return false;
    }
    return delete_leftovers();
}

// Settles which state the diary is in, gets a whole replacement, adds later entries, checks the
// diary again and only then renames. It returns only when all is finished; every failure ends the
// program. `diary` is the path worked on, `diary_name` the name shown in messages.
void finish_stopped_run(const commit_record& rec, const char* diary, const char* diary_name) {
    if (std::strcmp(rec.diary, diary) != 0)
        cant_finish("is not the file it archived", diary_name, "a:VANTEL.JNL names the diary it was for");
    char replacement[320];
    if (!replacement_path(diary, replacement, sizeof replacement))
        cant_finish("has too long a name", diary_name, "a:ndiary.tmp holds the lines that were to stay");

    // Kept until the end, where it is compared with a second look at the diary.
    dos::file_id now;
    dos::identify(diary, &now);
    if (now.kind == dos::file_kind::unknown) {
        std::printf("ERROR: %s is not accessible\n", diary_name);
        dos::exit(1);
    }
    // Renaming another file over the diary changes its inode, so this tells the file that was read
    // from one put in its place.
    const bool same_inode = now.kind == dos::file_kind::regular && now.device == rec.read.device &&
                            now.inode == rec.read.inode;
    // Checksum of only the leading bytes. With a new size of 900 and a diary of 950, the first 900
    // must match and the other 50 are taken as later entries.
    std::uint64_t prefix = 0;
    // Replaced already (perhaps with entries appended since): only the
    // deletions are left.
    if (!same_inode && now.kind == dos::file_kind::regular && now.size >= rec.new_size &&
        dos::checksum_file(diary, rec.new_size, &prefix) == 0 && prefix == rec.new_sum) {
        if (!delete_leftovers()) dos::exit(1);
        std::printf("vantel: finished the run that was stopped\n");
        return;
    }
    // Size and content decide here; the recorded modification time is not compared.
    const bool unchanged = same_inode && now.size == rec.read.size &&
                           dos::checksum_file(diary, rec.read.size, &prefix) == 0 && prefix == rec.read_sum;
    // If 1000 bytes were read and the diary now has 1040, the first 1000 must still match. A
    // shorter diary, or one altered within those bytes, is neither unchanged nor grown.
    const bool grown = same_inode && !unchanged && now.size > rec.read.size &&
                       dos::checksum_file(diary, rec.read.size, &prefix) == 0 && prefix == rec.read_sum;
    if (!unchanged && !grown)
        cant_finish("was changed since", diary_name, "a:ndiary.tmp holds the lines that were to stay");

    // The new diary, whole: beside the diary's file, or made again there
    // from a:ndiary.tmp.
    if (!holds_new_diary(replacement, rec)) {
        // Checked before the old replacement is deleted, so nothing is removed when there is no
        // whole copy to work from.
        if (!holds_new_diary(temp_diary, rec))
            cant_finish("is damaged or missing", temp_diary, "the diary is as that run found it");
        dos::unlink(replacement);
        // The copy is scanned again, since a successful return alone does not show that it matches
        // the record.
        if (copyfile(temp_diary, replacement, diary) != 0 || !holds_new_diary(replacement, rec)) {
            std::printf("vantel:ERROR - can't move %s to %s; the next run will finish it\n", temp_diary, diary_name);
            dos::exit(1);
        }
    }
    // Entries that the diary application appended since follow the kept
    // lines, byte for byte.
    if (grown) {
        dos::stream* fp = dos::fopen(replacement, "a");
        // Copies the diary from offset `read.size` on: bytes 1000 to 1039 in the example above.
        bool ok = fp != nullptr && dos::fappend_raw(fp, diary, rec.read.size) == 0;
        // The added entries are flushed before the rename makes this file the diary. The stream is
        // closed even when an earlier step failed.
        ok = fp != nullptr && dos::fsync(fp) == 0 && ok;
        ok = fp != nullptr && dos::fclose(fp) == 0 && ok;
        if (!ok) {
            std::printf("vantel:ERROR - can't write %s; the next run will finish it\n", replacement);
            dos::exit(1);
        }
    }
    dos::file_id after;
    // An entry appended since the first look would be missing from the replacement and lost by the
    // rename. Stopping here leaves the diary, a:ndiary.tmp and the record for another try.
    dos::identify(diary, &after);
    if (!dos::same_file(after, now)) {
        std::printf("vantel:ERROR - %s changed while the run that was stopped was finished; run again\n", diary_name);
        dos::exit(1);
    }
    if (!finish_replacement(replacement, diary, diary_name)) dos::exit(1);
    std::printf("vantel: finished the run that was stopped\n");
}
