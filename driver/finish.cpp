// The finish of a run stopped after its commit, as its record on the
// diary's side and the files beside the diary show how far it got.
#include "driver/finish.h"

#include <cstring>

#include "driver/old_diary.h"
#include "driver/replacement.h"
#include "driver/run_files.h"

namespace {

// Before the rename of a stopped run's new diary over the file that run
// read: that file's second name, made again if another hand took it away,
// and a last look that both names still give it.
void keep_read_file(const run_record& rec, const char* diary) {
    const beside_names names(diary);
    bool made_here = find_old_diary(&rec, diary) == old_diary::none;
    // On a file system without hard links there is no second name to keep:
    // the last look is all there is.
    const int linked = made_here ? dos::link(diary, names.old) : 0;
    if (linked < 0 || (linked == 0 && made_here && dos::sync_folder(names.old) != 0))
        fail(run_cause::cant_write, names.old);
    made_here = made_here && linked == 0;
    dos::file_id now;
    dos::file_id kept;
    dos::identify(diary, &now);
    dos::identify(names.old, &kept);
    if (!same_inode(now, rec.read) || (linked == 0 && !same_inode(kept, rec.read))) {
        // An editor saved meanwhile: the name just made is not the old
        // diary's.
        if (made_here && same_inode(kept, now)) dos::unlink(names.old);
        fail(run_cause::finish_changed_meanwhile);
    }
}

}  // namespace

bool plan_finish(const run_record& rec, const char* diary, finish_plan* plan, run_cause* cause) {
    if (std::strcmp(rec.diary, diary) != 0) {
        *cause = run_cause::finish_not_archived;
        return false;
    }
    if (!new_diary_path(diary, plan->new_diary, sizeof plan->new_diary)) {
        *cause = run_cause::finish_name_too_long;
        return false;
    }
    dos::file_id& now = plan->diary_now;
    dos::identify(diary, &now);
    dos::file_id beside;
    dos::identify(plan->new_diary, &beside);
    if (now.kind == dos::file_kind::unknown || beside.kind == dos::file_kind::unknown) {
        *cause = run_cause::not_accessible;
        return false;
    }
    // The run's own file stands at the diary's name; or it left its place
    // beside the diary, where only the run moves it: the rename happened,
    // and an editor may have saved since. Only the old diary's appended
    // bytes and the deletions are left. (An inode number is no proof that a
    // file is the old one: a file made since may be given the number the old
    // diary's had.) A diary that still holds the bytes the run read, with
    // its new diary gone, had that taken away by hand.
    bool replaced = same_inode(now, rec.made);
    if (!replaced && beside.kind == dos::file_kind::missing && now.kind == dos::file_kind::regular) {
        const bool same_text = rec.made.size == rec.read.size && rec.made_sum == rec.read_sum;
        replaced = same_text || now.size < rec.read.size || !starts_with(diary, rec.read.size, rec.read_sum, rec.sums);
    }
    if (replaced) {
        plan->state = stopped_diary::replaced;
        const beside_names names(diary);
        dos::file_id old;
        std::int64_t from = 0;
        if (same_inode(now, rec.made) && find_old_diary(&rec, diary, &old) == old_diary::runs &&
            carry_start(rec, diary, names.old, &from) && old.size > from &&
            starts_with(names.old, rec.read.size, rec.read_sum, rec.sums))
            plan->carry_from = from;
        return true;
    }
    // Otherwise the new diary must stand beside it, whole, as the run made
    // it: nothing else is ever put in the diary's place.
    // (A finish stopped midway may have appended to it already.)
    if (!same_inode(beside, rec.made) || beside.size < rec.made.size ||
        !starts_with(plan->new_diary, rec.made.size, rec.made_sum, rec.sums)) {
        // Say which the diary is: the one the run read, or one changed since
        // (perhaps the new diary, edited after the rename).
        const bool as_read = now.kind == dos::file_kind::regular && now.size >= rec.read.size &&
                             starts_with(diary, rec.read.size, rec.read_sum, rec.sums);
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
        starts_with(diary, rec.read.size, rec.read_sum, rec.sums)) {
        plan->state = now.size == rec.read.size ? stopped_diary::unchanged : stopped_diary::grown;
        return true;
    }
    *cause = run_cause::finish_changed_since;
    return false;
}

void finish_stopped_run(run_state& rs, const run_record& stopped, const char* diary, const finish_plan& plan) {
    enter_phase(rs, run_phase::finishing);
    run_record rec = stopped;
    carry_rule rule = carry_rule::may_carry;
    if (plan.state != stopped_diary::replaced) {
        if (dos::cut_file(plan.new_diary, rec.made.size) != 0) fail(run_cause::cant_write, plan.new_diary);
        if (plan.state != stopped_diary::missing && same_inode(plan.diary_now, rec.read)) {
            // The file read is at the diary's name: what was appended to it,
            // before the rename or after, is carried from its second name.
            keep_read_file(rec, diary);
        } else {
            // An editor's copy: entries that the diary application appended
            // to it since follow the kept lines, byte for byte.
            if (plan.state == stopped_diary::grown) {
                dos::stream* fp = dos::fopen(plan.new_diary, "a");
                if (fp == nullptr) fail(run_cause::cant_write, plan.new_diary);
                bool ok = dos::fappend_raw(fp, diary, rec.read.size) == 0;
                ok = dos::fsync(fp) == 0 && ok;
                ok = dos::fclose(fp) == 0 && ok;
                if (!ok) fail(run_cause::cant_write, plan.new_diary);
            }
            dos::file_id after;
            dos::identify(diary, &after);
            if (plan.state != stopped_diary::missing && !dos::same_file(after, plan.diary_now))
                fail(run_cause::finish_changed_meanwhile);
            rule = plan.state == stopped_diary::missing ? carry_rule::may_carry : carry_rule::keep_any_change;
        }
        put_in_place(rs, plan.new_diary, diary);
    }
    settle_old_diary(rs, rec, diary, rule);
    delete_leftovers(rec, diary);
    enter_phase(rs, run_phase::checking);
    dos::printf("vantel: finished the run that was stopped\n");
}
