// The commit and the replacement, by the run itself or by the next run, from
// what the run's record on the diary's side says.
#include "driver/replacement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/old_diary.h"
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

// True when `length` bytes of `a` from `a_from` are those of `b` from
// `b_from`, as far as their checksums tell.
bool same_bytes(const char* a, std::int64_t a_from, const char* b, std::int64_t b_from, std::int64_t length) {
    dos::end_mark x;
    dos::end_mark y;
    return dos::scan_end_mark(a, &x, a_from, length) == 0 && dos::scan_end_mark(b, &y, b_from, length) == 0 &&
           x.size == length && y.size == length && x.checksum == y.checksum;
}

// The DOS paths of the run's record and of the old diary beside `diary`;
// both fit wherever the diary's name does.
struct beside_names {
    char record[320] = "";
    char old[320] = "";
    explicit beside_names(const char* diary) {
        beside_diary(diary, run_record_name, record, sizeof record);
        old_diary_path(diary, old, sizeof old);
    }
};

// Deletes the leftovers on drive A: (those of this run alone) and then the
// run's record, once the diary is replaced and the old diary settled.
bool names_temp_diary(const journal_record& r, void* found) {
    if (std::strcmp(r.name, temp_diary) == 0) *static_cast<bool*>(found) = true;
    return true;
}

void delete_leftovers(const run_record& rec, const char* diary) {
    char id[17];
    if (journal_id(id, sizeof id) && std::strcmp(id, rec.id) == 0) {
        // A temporary diary is the run's own only when its journal names it
        // (a run of an older version wrote one; this version writes none).
        bool named = false;
        read_journal(rec, diary, names_temp_diary, &named);
        if (named && dos::access(temp_diary, 0) == 0 && dos::unlink(temp_diary) != 0)
            fail(run_cause::cant_delete, temp_diary);
        if (dos::unlink(journal_path) != 0) fail(run_cause::cant_delete, journal_path);
    }
    // The deletions on the disk before the record goes, and with them, in
    // the same wait, the diary's folder: the new diary's name and the old
    // diary's deletion. Should they not last, the next run finds the diary
    // replaced and only deletes what is left; a journal that came back
    // without its record would be refused as another diary's, and an old
    // diary without it kept for the user.
    const beside_names names(diary);
    dos::sync_target folders[2];
    folders[0].dos_path = journal_path;
    folders[0].folder = true;
    folders[1].dos_path = names.record;
    folders[1].folder = true;
    if (dos::sync_together(folders, 2) != 0) fail(run_cause::cant_delete, journal_path);
    if (remove_run_record(diary) != 0) fail(run_cause::cant_delete, names.record);
}

// The old diary was changed other than by appends: nothing tells which of
// its bytes belong in the new diary. It stays, the user's to compare with
// the diary, and the run's own files go, so that no run acts on it again.
[[noreturn]] void keep_old_diary(const run_record& rec, const char* diary) {
    delete_leftovers(rec, diary);
    enter_phase(run_phase::checking);
    const beside_names names(diary);
    fail(run_cause::old_kept, names.old);
}

// Appends the old diary's bytes from `from` to `to`, byte for byte, to the
// end of the new diary at the diary's name, on the disk.
void append_old_bytes(const char* diary, const char* old, std::int64_t from, std::int64_t to) {
    dos::stream* fp = dos::fopen(diary, "a");
    if (fp == nullptr) fail(run_cause::cant_write, diary);
    bool ok = dos::fappend_raw(fp, old, from, to - from) == 0;
    ok = dos::fsync(fp) == 0 && ok;
    ok = dos::fclose(fp) == 0 && ok;
    if (!ok) fail(run_cause::cant_write, diary);
}

// Where the old diary's bytes that are not in the new diary yet start: the
// end of those read, or, after a carry that a stop cut short, where its
// record and the new diary's bytes show that it got to. False when they do
// not tell (the new diary is not at the diary's name, or is not the one the
// carry left: edited since, or written to by another hand meanwhile).
bool carry_start(const run_record& rec, const char* diary, const char* old, std::int64_t* from) {
    *from = rec.read.size;
    if (!rec.carrying) return true;
    dos::file_id now;
    dos::identify(diary, &now);
    if (!same_inode(now, rec.made) || now.size < rec.carry_at) return false;
    const std::int64_t got = std::min(now.size - rec.carry_at, rec.carry_to - rec.carry_from);
    if (!same_bytes(diary, rec.carry_at, old, rec.carry_from, got)) return false;
    *from = rec.carry_from + got;
    return true;
}

// After the replacement: carries to the new diary what was appended to the
// old one after the run's last look at it, then deletes the old diary.
// Each carry is named in the record, on the disk, before its first byte,
// so that a stop midway is taken up where it was cut, never carried twice;
// and the old diary is looked at again after each, until nothing more came.
// `may_carry` is clear where the new diary has the old one's appended bytes
// already, from another copy (an editor's): then any change of the old one
// is kept for the user.
void settle_old_diary(run_record& rec, const char* diary, bool may_carry) {
    const beside_names names(diary);
    const char* old = names.old;
    std::int64_t from = rec.read.size;
    dos::file_id seen = rec.read;  // the old diary as last looked at
    dos::file_id found;
    if (rec.carrying && find_old_diary(&rec, diary, &found) == old_diary::runs) {
        if (!carry_start(rec, diary, old, &from)) keep_old_diary(rec, diary);
        if (from < rec.carry_to) append_old_bytes(diary, old, from, rec.carry_to);
        from = rec.carry_to;
        seen = dos::file_id{};
    }
    // A writer that never stops is not followed for ever.
    for (int carries = 0;; ++carries) {
        const old_diary state = find_old_diary(&rec, diary, &found);
        if (state == old_diary::none) break;
        if (state == old_diary::foreign) fail(run_cause::old_not_ours, old);
        // Unchanged since the last look: nothing to read.
        if (dos::same_file(found, seen)) break;
        if (found.size < from || !starts_with(old, rec.read.size, rec.read_sum)) keep_old_diary(rec, diary);
        if (found.size == from) break;
        dos::file_id now;
        dos::identify(diary, &now);
        if (!may_carry || !same_inode(now, rec.made) || carries == 64) keep_old_diary(rec, diary);
        rec.carrying = true;
        rec.carry_at = now.size;
        rec.carry_from = from;
        rec.carry_to = found.size;
        if (commit_run_record(diary, rec) != 0) fail(run_cause::cant_write, names.record);
        append_old_bytes(diary, old, from, found.size);
        from = found.size;
        seen = found;
    }
    // (Its deletion reaches the disk with the others'.)
    if (remove_old_diary(rec, diary, false) != 0) fail(run_cause::cant_delete, old);
}

// The rename of the new diary over the diary's file. It reaches the disk
// with the next flush of the diary's folder: a carry's record, or the
// deletion of the leftovers, before the run's record goes.
void put_in_place(const char* replacement, const char* diary) {
    if (dos::rename(replacement, diary) != 0) fail(run_cause::cant_move);
    if (current_phase() == run_phase::committed) enter_phase(run_phase::replaced);
}

// The diary changed between the commit and the rename, other than through
// the old diary's own name: the run is undone. The record says so on the
// disk first, still naming the old diary, so that a stop from here on is
// undone by the next run, VANTEL.OLD with it; one before that is finished.
[[noreturn]] void take_back_commit(const char* diary) {
    const run_record& back = journal_owner();
    const beside_names names(diary);
    // Not on the disk for sure: left for the next run, which finishes the
    // run or undoes it by the record that it finds.
    if (commit_run_record(diary, back) != 0) fail(run_cause::cant_write, names.record);
    enter_phase(run_phase::journaled);
    // (Should it stay, the undo tries again.)
    remove_old_diary(back, diary);
    fail(run_cause::diary_changed);
}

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

bool replacement_path(const char* diary, char* out, std::size_t size) {
    return beside_diary(diary, replacement_name, out, size);
}

bool commit_run(const run_record& rec, const char* diary, std::vector<dos::sync_target> flush) {
    const beside_names names(diary);
    char draft[320];
    beside_diary(diary, run_record_draft, draft, sizeof draft);
    if (write_record_draft(diary, rec, false) != 0) fail(run_cause::cant_write, names.record);
    dos::sync_target t;
    t.dos_path = draft;
    dos::identify(draft, &t.id);
    flush.push_back(t);
    std::vector<int> results(flush.size(), 0);
    if (dos::sync_together(flush.data(), flush.size(), results.data()) != 0) {
        const char* failed = names.record;
        for (std::size_t i = 0; i < flush.size(); ++i) {
            if (results[i] == 0) continue;
            failed = !flush[i].folder ? flush[i].dos_path : flush[i].dos_path[0] == 'a' ? "drive A:" : names.record;
            break;
        }
        fail(run_cause::cant_write, failed);
    }
    // The second name before the commit takes effect: a committed record
    // has its old diary beside it, unless the file system takes no hard
    // links (FAT): then the run goes on without it, and the last look
    // before the rename is all there is.
    const int linked = dos::link(diary, names.old);
    if (linked < 0) fail(run_cause::cant_write, names.old);
    const int placed = place_record_draft(diary);
    if (placed < 0) fail(run_cause::cant_write, names.record);
    // From here on, a run that is stopped is finished by the next one, from
    // what the record names.
    enter_phase(run_phase::committed);
    if (placed > 0) fail(run_cause::cant_move);
    return linked == 0;
}

void replace_diary(const run_record& committed, const char* replacement, const char* diary, bool old_kept) {
    run_record rec = committed;
    const beside_names names(diary);
    // From this look on, whatever is written to the file read stays in it,
    // under VANTEL.OLD's name, to be carried; what was written before it is
    // not in the new diary, and undoes the run.
    dos::file_id now;
    dos::file_id kept;
    dos::identify(diary, &now);
    dos::identify(names.old, &kept);
    if (!dos::same_file(now, rec.read) || (old_kept && !dos::same_file(kept, rec.read))) take_back_commit(diary);
    put_in_place(replacement, diary);
    settle_old_diary(rec, diary, true);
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
    // and an editor may have saved since. Only the old diary's appended
    // bytes and the deletions are left. (An inode number is no proof that a
    // file is the old one: a file made since may be given the number the old
    // diary's had.) A diary that still holds the bytes the run read, with
    // its new diary gone, had that taken away by hand.
    bool replaced = same_inode(now, rec.made);
    if (!replaced && beside.kind == dos::file_kind::missing && now.kind == dos::file_kind::regular) {
        const bool same_text = rec.made.size == rec.read.size && rec.made_sum == rec.read_sum;
        replaced = same_text || now.size < rec.read.size || !starts_with(diary, rec.read.size, rec.read_sum);
    }
    if (replaced) {
        plan->state = stopped_diary::replaced;
        const beside_names names(diary);
        dos::file_id old;
        std::int64_t from = 0;
        if (same_inode(now, rec.made) && find_old_diary(&rec, diary, &old) == old_diary::runs &&
            carry_start(rec, diary, names.old, &from) && old.size > from &&
            starts_with(names.old, rec.read.size, rec.read_sum))
            plan->carry_from = from;
        return true;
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

void finish_stopped_run(const run_record& stopped, const char* diary) {
    enter_phase(run_phase::finishing);
    run_record rec = stopped;
    finish_plan plan;
    run_cause cause = run_cause::cant_move;
    if (!plan_finish(rec, diary, &plan, &cause)) fail(cause, plan.replacement);
    bool may_carry = true;
    if (plan.state != stopped_diary::replaced) {
        if (dos::cut_file(plan.replacement, rec.made.size) != 0) fail(run_cause::cant_write, plan.replacement);
        if (plan.state != stopped_diary::missing && same_inode(plan.diary_now, rec.read)) {
            // The file read is at the diary's name: what was appended to it,
            // before the rename or after, is carried from its second name.
            keep_read_file(rec, diary);
        } else {
            // An editor's copy: entries that the diary application appended
            // to it since follow the kept lines, byte for byte.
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
            may_carry = plan.state == stopped_diary::missing;
        }
        put_in_place(plan.replacement, diary);
    }
    settle_old_diary(rec, diary, may_carry);
    delete_leftovers(rec, diary);
    enter_phase(run_phase::checking);
    dos::printf("vantel: finished the run that was stopped\n");
}
