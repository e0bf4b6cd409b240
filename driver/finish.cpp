// The finish of a run stopped after its commit, as its record on the
// diary's side and the files beside the diary show how far it got.
#include "driver/finish.h"

#include <cstring>

#include "driver/old_diary.h"
#include "driver/replacement.h"
#include "driver/run_files.h"

namespace {

// Before the rename of a stopped run's new diary over the file at the
// diary's name, which holds the bytes that run read: that file's second
// name, made again if another hand took it away, and a last look that both
// names still give one file that begins with those bytes. (The numbers
// compared are read here, now.)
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
    if (!holds_read_bytes(rec, diary, now) || (linked == 0 && !same_inode(kept, now))) {
        // An editor saved meanwhile: the name just made is not the old
        // diary's.
        if (made_here && same_inode(kept, now)) dos::unlink(names.old);
        fail(run_cause::finish_changed_meanwhile);
    }
}

// True when the file at the diary's name, as `now` found it, is to be
// taken for the file the stopped run read: VANTEL.OLD, the run's, is that
// very file now; or there is no VANTEL.OLD (it is made again from it). A
// VANTEL.OLD that is the run's and another file makes this one an editor's
// copy.
bool reads_as_old_diary(const run_record& rec, const char* diary, const dos::file_id& now) {
    dos::file_id old;
    switch (find_old_diary(&rec, diary, &old)) {
        case old_diary::none:
            return true;
        case old_diary::runs:
            return same_inode(old, now);
        case old_diary::foreign:
            break;
    }
    return false;
}

// True when the record's numbers of the new diary, where they still hold
// (read in this process, or in this boot and this mount), are those of `id`:
// a hint, for the ties that no bytes decide.
bool names_made(const run_record& rec, const dos::file_id& id) {
    return (rec.numbers == numbers_from::this_process || rec.c_numbers_hold) && same_inode(id, rec.made);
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
    // Whether the rename happened is told by the bytes, never by the
    // numbers (a remount, a reboot or a restore gives the old diary the new
    // one's, or the new one others): VANTEL.NEW beside the diary with the
    // bytes the run made, not yet; gone, with the diary no longer beginning
    // with the bytes the run read, it did, and an editor may have saved
    // since (unless the run made the bytes it read: then no bytes tell, and
    // VANTEL.NEW's absence alone does). Only the old diary's appended bytes
    // and the deletions are left then. A diary that still holds the bytes
    // the run read, with its new diary gone, had that taken away by hand.
    // Another file at VANTEL.NEW's name tells nothing of itself: the rename
    // happened when the diary begins with the bytes made and not with those
    // read, or, beginning with neither (edited since), when it has the
    // record's numbers of the new diary (a hint, where no bytes tell: after
    // a remount the finish is refused below instead). Every file begins with
    // nothing: a new diary made empty (no line stays) is told by the diary,
    // which still holds the bytes read before the rename; and without that,
    // by the one mark left, the record's numbers where they still hold (a
    // hint that agrees with what the file holds, not proof: a remount or a
    // reboot ends in a refusal, never a loss).
    const bool made_beside = holds_made_bytes(rec, plan->new_diary, beside) &&
                             (rec.made.size > 0 || holds_read_bytes(rec, diary, now) || names_made(rec, beside));
    const bool replaced =
        !made_beside && now.kind == dos::file_kind::regular &&
        (beside.kind == dos::file_kind::missing ? made_is_read(rec) || !holds_read_bytes(rec, diary, now)
                                                : !holds_read_bytes(rec, diary, now) &&
                                                      (new_diary_stands(rec, diary, now) || names_made(rec, now)));
    if (replaced) {
        plan->state = stopped_diary::replaced;
        const beside_names names(diary);
        dos::file_id old;
        std::int64_t from = 0;
        if (new_diary_stands(rec, diary, now) && find_old_diary(&rec, diary, &old) == old_diary::runs &&
            carry_start(rec, diary, names.old, &from) && old.size > from)
            plan->carry_from = from;
        return true;
    }
    // Otherwise the new diary must stand beside it, whole, as the run made
    // it: nothing else is ever put in the diary's place.
    // (A finish stopped midway may have appended to it already.)
    if (!made_beside) {
        // Say which the diary is: the one the run read, or one changed since
        // (perhaps the new diary, edited after the rename).
        *cause = holds_read_bytes(rec, diary, now) ? run_cause::finish_new_damaged
                                                   : run_cause::finish_new_damaged_changed;
        return false;
    }
    if (now.kind == dos::file_kind::missing) {
        plan->state = stopped_diary::missing;
        return true;
    }
    // The diary is the file the run read, or an editor's copy of it: the
    // bytes the run read, perhaps with entries appended.
    if (holds_read_bytes(rec, diary, now)) {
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
        // Bytes past those made are no run's: a stopped finish's copy of an
        // editor's entries, copied again below, or another hand's.
        if (dos::cut_file(plan.new_diary, rec.made.size) != 0) fail(run_cause::cant_write, plan.new_diary);
        if (plan.state != stopped_diary::missing && reads_as_old_diary(rec, diary, plan.diary_now)) {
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
