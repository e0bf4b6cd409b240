// The finish of a replacement, by the run itself or by the next run, from
// what the run's record on the diary's side says.
#include "driver/replacement.h"

#include <cstdio>
#include <cstring>

#include "driver/purge_journal.h"
#include "driver/run_files.h"

namespace {

bool same_inode(const dos::file_id& a, const dos::file_id& b) {
    return a.kind == dos::file_kind::regular && b.kind == dos::file_kind::regular && a.device == b.device &&
           a.inode == b.inode;
}

// True when the first `size` bytes of `name` sum to `sum`.
bool starts_with(const char* name, std::int64_t size, std::uint64_t sum) {
    std::uint64_t got = 0;
    return dos::checksum_file(name, size, &got) == 0 && got == sum;
}

// Deletes the leftovers on drive A: (those of this run alone) and then the
// run's record, once the diary is replaced.
void delete_leftovers(const run_record& rec, const char* diary) {
    char id[17];
    if (journal_id(id, sizeof id) && std::strcmp(id, rec.id) == 0) {
        if (dos::access(temp_diary, 0) == 0 && dos::unlink(temp_diary) != 0) fail(run_cause::cant_delete, temp_diary);
        // Should the deletions not last, the next run finds the diary
        // replaced and only deletes what is left.
        if (dos::unlink(journal_path) != 0) fail(run_cause::cant_delete, journal_path);
        dos::sync_folder(journal_path);
    }
    char record[320];
    beside_diary(diary, run_record_name, record, sizeof record);
    if (remove_run_record(diary) != 0) fail(run_cause::cant_delete, record);
}

}  // namespace

bool replacement_path(const char* diary, char* out, std::size_t size) {
    return beside_diary(diary, replacement_name, out, size);
}

void finish_replacement(const run_record& rec, const char* replacement, const char* diary) {
    if (dos::rename(replacement, diary) != 0 || dos::sync_folder(diary) != 0) fail(run_cause::cant_move);
    if (current_phase() == run_phase::committed) enter_phase(run_phase::replaced);
    delete_leftovers(rec, diary);
}

bool plan_finish(const run_record& rec, const char* diary, finish_plan* plan, run_cause* cause) {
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
    dos::file_id beside;
    dos::identify(plan->replacement, &beside);
    if (now.kind == dos::file_kind::unknown || beside.kind == dos::file_kind::unknown) {
        *cause = run_cause::not_accessible;
        return false;
    }
    // The run's own file stands at the diary's name; or it left its place
    // beside the diary, where only the run moves it: the rename happened,
    // and an editor may have saved since. Only the deletions are left.
    // (An inode number is no proof that a file is the old one: a file made
    // since may be given the number the old diary's had.) A diary that still
    // holds the bytes the run read, with its new diary gone, had that taken
    // away by hand.
    if (same_inode(now, rec.made)) {
        plan->state = stopped_diary::replaced;
        return true;
    }
    if (beside.kind == dos::file_kind::missing && now.kind == dos::file_kind::regular) {
        const bool same_text = rec.made.size == rec.read.size && rec.made_sum == rec.read_sum;
        if (same_text || now.size < rec.read.size || !starts_with(diary, rec.read.size, rec.read_sum)) {
            plan->state = stopped_diary::replaced;
            return true;
        }
    }
    // Otherwise the new diary must stand beside it, whole, as the run made
    // it: nothing else is ever put in the diary's place.
    // (A finish stopped midway may have appended to it already.)
    if (!same_inode(beside, rec.made) || beside.size < rec.made.size ||
        !starts_with(plan->replacement, rec.made.size, rec.made_sum)) {
        // Say which the diary is: the one the run read, or one changed since
        // (perhaps the new diary, edited after the rename).
        const bool as_read = now.kind == dos::file_kind::regular && now.size >= rec.read.size &&
                             starts_with(diary, rec.read.size, rec.read_sum);
        *cause = as_read ? run_cause::finish_new_damaged : run_cause::finish_new_damaged_changed;
        return false;
    }
    if (now.kind == dos::file_kind::missing) {
        plan->state = stopped_diary::missing;
        return true;
    }
    // The diary is the file the run read, or an editor's copy of it: the
    // bytes the run read, perhaps with entries appended.
    if (now.kind == dos::file_kind::regular && now.size >= rec.read.size &&
        starts_with(diary, rec.read.size, rec.read_sum)) {
        plan->state = now.size == rec.read.size ? stopped_diary::unchanged : stopped_diary::grown;
        return true;
    }
    *cause = run_cause::finish_changed_since;
    return false;
}

void finish_stopped_run(const run_record& rec, const char* diary) {
    enter_phase(run_phase::finishing);
    finish_plan plan;
    run_cause cause = run_cause::cant_move;
    if (!plan_finish(rec, diary, &plan, &cause)) fail(cause, plan.replacement);
    if (plan.state == stopped_diary::replaced) {
        delete_leftovers(rec, diary);
    } else {
        // Entries that the diary application appended since follow the kept
        // lines, byte for byte.
        if (dos::cut_file(plan.replacement, rec.made.size) != 0) fail(run_cause::cant_write, plan.replacement);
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
        if (plan.state != stopped_diary::missing && !dos::same_file(after, plan.diary_now))
            fail(run_cause::finish_changed_meanwhile);
        finish_replacement(rec, plan.replacement, diary);
    }
    enter_phase(run_phase::checking);
    std::printf("vantel: finished the run that was stopped\n");
}
