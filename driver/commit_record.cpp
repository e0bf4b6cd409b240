// The commit record: the diary's file as the run read it and the new
// diary's size and checksum, in the journal's place; and the finish of a
// replacement, by the run itself or by the next run.
#include "driver/commit_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run_files.h"
#include "support/mvfile.h"

namespace {

constexpr char record_mark[] = "vantel commit 1";

// True when `name` holds exactly the new diary the record names.
bool holds_new_diary(const char* name, const commit_record& rec) {
    dos::end_mark em;
    return dos::scan_end_mark(name, &em) == 0 && em.size == rec.new_size && em.checksum == rec.new_sum;
}

// Deletes a:ndiary.tmp and the record, once the diary is replaced.
void delete_leftovers() {
    if (dos::access(temp_diary, 0) == 0 && dos::unlink(temp_diary) != 0) fail(run_cause::cant_delete, temp_diary);
    // Should the deletions not last, the next run finds the diary replaced
    // and only deletes what is left.
    dos::sync_folder(temp_diary);
    if (dos::unlink(journal_path) != 0) fail(run_cause::cant_delete, journal_path);
    dos::sync_folder(journal_path);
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

int write_commit(const commit_record& rec) {
    dos::unlink(record_draft);
    dos::stream* fp = dos::fopen(record_draft, "wx");
    if (fp == nullptr) return -1;
    char text[600];
    const int n = std::snprintf(text, sizeof text,
                                "%s\ndiary %s\nread %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %ld %016" PRIx64
                                "\nnew %" PRId64 " %016" PRIx64 "\nend\n",
                                record_mark, rec.diary, rec.read.device, rec.read.inode, rec.read.size,
                                rec.read.mtime_sec, rec.read.mtime_nsec, rec.read_sum, rec.new_size, rec.new_sum);
    bool ok = n > 0 && static_cast<std::size_t>(n) < sizeof text && dos::fputs(text, fp) == 0;
    ok = dos::fsync(fp) == 0 && ok;
    ok = dos::fclose(fp) == 0 && ok;
    if (!ok || dos::rename(record_draft, journal_path) != 0) {
        dos::unlink(record_draft);
        return -1;
    }
    return dos::sync_folder(journal_path) == 0 ? 0 : 1;
}

int read_commit(commit_record* rec) {
    dos::file_id id;
    dos::identify(journal_path, &id);
    if (id.kind == dos::file_kind::missing) return 0;
    if (id.kind != dos::file_kind::regular) return -1;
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
        if (dos::fgets(diary_line, sizeof diary_line, fp) != nullptr &&
            dos::fgets(read_line, sizeof read_line, fp) != nullptr &&
            dos::fgets(new_line, sizeof new_line, fp) != nullptr && dos::fgets(end_line, sizeof end_line, fp) != nullptr &&
            std::strcmp(end_line, "end\n") == 0 && std::strncmp(diary_line, "diary ", 6) == 0) {
            const std::size_t name_len = std::strlen(diary_line + 6);
            const bool name_ok = name_len > 1 && name_len <= sizeof rec->diary;
            if (name_ok) {
                std::memcpy(rec->diary, diary_line + 6, name_len - 1);
                rec->diary[name_len - 1] = '\0';
            }
            rec->read.kind = dos::file_kind::regular;
            const bool read_ok = std::sscanf(read_line, "read %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %ld %" SCNx64,
                                             &rec->read.device, &rec->read.inode, &rec->read.size, &rec->read.mtime_sec,
                                             &rec->read.mtime_nsec, &rec->read_sum) == 6;
            const bool new_ok = std::sscanf(new_line, "new %" SCNd64 " %" SCNx64, &rec->new_size, &rec->new_sum) == 2;
            if (name_ok && read_ok && new_ok) found = 1;
        }
    }
    if (dos::ferror(fp)) found = -1;
    dos::fclose(fp);
    return found;
}

void finish_replacement(const char* replacement, const char* diary) {
    if (dos::rename(replacement, diary) != 0 || dos::sync_folder(diary) != 0) fail(run_cause::cant_move);
    if (current_phase() == run_phase::committed) enter_phase(run_phase::replaced);
    delete_leftovers();
}

bool plan_finish(const commit_record& rec, const char* diary, finish_plan* plan, run_cause* cause) {
    if (std::strcmp(rec.diary, diary) != 0) {
        *cause = run_cause::finish_not_archived;
        return false;
    }
    if (!replacement_path(diary, plan->replacement, sizeof plan->replacement)) {
        *cause = run_cause::finish_name_too_long;
        return false;
    }
    dos::file_id& now = plan->diary_now;
    dos::identify(diary, &now);
    const bool same_inode = now.kind == dos::file_kind::regular && now.device == rec.read.device &&
                            now.inode == rec.read.inode;
    std::uint64_t prefix = 0;
    // Replaced already (perhaps with entries appended since): only the
    // deletions are left.
    if (!same_inode && now.kind == dos::file_kind::regular && now.size >= rec.new_size &&
        dos::checksum_file(diary, rec.new_size, &prefix) == 0 && prefix == rec.new_sum) {
        plan->state = stopped_diary::replaced;
        plan->source = nullptr;
        return true;
    }
    const bool starts_as_read = same_inode && now.size >= rec.read.size &&
                                dos::checksum_file(diary, rec.read.size, &prefix) == 0 && prefix == rec.read_sum;
    if (!starts_as_read) {
        *cause = run_cause::finish_changed_since;
        return false;
    }
    plan->state = now.size == rec.read.size ? stopped_diary::unchanged : stopped_diary::grown;
    // The new diary, whole: beside the diary's file, or to be made again
    // there from a:ndiary.tmp.
    if (holds_new_diary(plan->replacement, rec)) {
        plan->source = plan->replacement;
    } else if (holds_new_diary(temp_diary, rec)) {
        plan->source = temp_diary;
    } else {
        *cause = run_cause::finish_temp_damaged;
        return false;
    }
    return true;
}

void finish_stopped_run(const commit_record& rec, const char* diary) {
    enter_phase(run_phase::finishing);
    finish_plan plan;
    run_cause cause = run_cause::cant_move;
    if (!plan_finish(rec, diary, &plan, &cause)) fail(cause);
    if (plan.state == stopped_diary::replaced) {
        delete_leftovers();
    } else {
        if (plan.source != plan.replacement) {
            dos::unlink(plan.replacement);
            if (copyfile(temp_diary, plan.replacement, diary) != 0 || !holds_new_diary(plan.replacement, rec))
                fail(run_cause::cant_move);
        }
        // Entries that the diary application appended since follow the kept
        // lines, byte for byte.
        if (plan.state == stopped_diary::grown) {
            dos::stream* fp = dos::fopen(plan.replacement, "a");
            if (fp == nullptr) fail(run_cause::cant_write, plan.replacement);
            bool ok = dos::fappend_raw(fp, diary, rec.read.size) == 0;
            ok = dos::fsync(fp) == 0 && ok;
            ok = dos::fclose(fp) == 0 && ok;
            if (!ok) fail(run_cause::cant_write, plan.replacement);
        }
        dos::file_id after;
        dos::identify(diary, &after);
        if (!dos::same_file(after, plan.diary_now)) fail(run_cause::finish_changed_meanwhile);
        finish_replacement(plan.replacement, diary);
    }
    enter_phase(run_phase::checking);
    std::printf("vantel: finished the run that was stopped\n");
}
