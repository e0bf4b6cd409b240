// The replacement of the diary, by the run itself or by the next run, from
// what the run's record on the diary's side says.
#include "driver/replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/commit.h"
#include "driver/journal.h"
#include "driver/old_diary.h"
#include "driver/run_files.h"

namespace {

// The most carries from the old diary in one settling.
constexpr int most_carries = 64;

// True when `length` bytes of `a` from `a_from` are those of `b` from
// `b_from`, as far as their checksums tell.
bool same_bytes(const char* a, std::int64_t a_from, const char* b, std::int64_t b_from, std::int64_t length) {
    dos::end_mark x;
    dos::end_mark y;
    return dos::scan_end_mark(a, &x, a_from, length) == 0 && dos::scan_end_mark(b, &y, b_from, length) == 0 &&
           x.size == length && y.size == length && x.checksum == y.checksum;
}

// Notes in `found` a record of the journal that names the temporary diary.
bool names_temp_diary(const journal_record& r, void* found) {
    if (r.name == temp_diary) *static_cast<bool*>(found) = true;
    return true;
}

// The old diary was changed other than by appends: nothing tells which of
// its bytes belong in the new diary. It stays, the user's to compare with
// the diary, and the run's own files go, so that no run acts on it again.
[[noreturn]] void keep_old_diary(run_state& rs, const run_record& rec, const char* diary) {
    delete_leftovers(rec, diary);
    enter_phase(rs, run_phase::checking);
    const beside_names names(diary);
    fail(run_cause::old_kept, names.old);
}

// Appends the old diary's bytes from `from` to `to`, byte for byte, to the
// end of the new diary, open at `fp`, on the disk; closes it unless it is
// the one held.
void append_old_bytes(dos::stream* fp, const char* diary, const char* old, std::int64_t from, std::int64_t to,
                      const held_new_diary* held = nullptr) {
    bool ok = dos::fappend_raw(fp, old, from, to - from) == 0;
    ok = dos::fsync(fp) == 0 && ok;
    if (held == nullptr || fp != held->fp) ok = dos::fclose(fp) == 0 && ok;
    if (!ok) fail(run_cause::cant_write, diary);
}

// The new diary's hold let go, once another program opened the diary: it
// waited for the carry under way, and waits no more.
void let_go_once_opened(held_new_diary* held) {
    if (held == nullptr || held->fp == nullptr || held->let_go || !dos::hold_broken(dos::hold_of::new_diary)) return;
    dos::release_hold(dos::hold_of::new_diary);
    held->let_go = true;
}

// Whether another program has the file at `path` open, as a hold taken and
// let go at once tells (or /proc, where none can be had; on Windows, a
// handle that can write it). An open while it was held counts.
bool open_elsewhere(const char* path) {
    dos::stream* fp = dos::fopen(path, "r");
    if (fp == nullptr) return false;
    const dos::hold_answer got = dos::hold_against_others(fp);
    const bool broken = got == dos::hold_answer::held && dos::hold_broken();
    dos::release_hold();
    dos::fclose(fp);
    return got == dos::hold_answer::open_elsewhere || broken;
}

// The seconds that another program's hold on VANTEL.OLD is waited for.
constexpr int old_hold_wait = 10;

// True once no other program has the file at `old` open (or the host cannot
// tell), within old_hold_wait seconds; false when one still does.
bool old_let_go(const char* old, held_new_diary* held) {
    for (int waited = 0;; ++waited) {
        let_go_once_opened(held);
        if (!open_elsewhere(old)) return true;
        if (waited == old_hold_wait) return false;
        dos::sleep(1);
    }
}

}  // namespace

bool new_diary_path(const char* diary, char* out, std::size_t size) {
    return beside_diary(diary, new_diary_name, out, size);
}

beside_names::beside_names(const char* diary) {
    beside_diary(diary, run_record_name, record, sizeof record);
    old_diary_path(diary, old, sizeof old);
}

bool same_inode(const dos::file_id& a, const dos::file_id& b) {
    return a.kind == dos::file_kind::regular && b.kind == dos::file_kind::regular && a.device == b.device &&
           a.inode == b.inode;
}

bool starts_with(const char* name, std::int64_t size, const dos::content_sum& sum, dos::sum_form form) {
    dos::content_sum got;
    return dos::checksum_file(name, size, &got, form) == 0 && got == sum;
}

bool holds_read_bytes(const run_record& rec, const char* name, const dos::file_id& id) {
    return rec.has_read_sum && id.kind == dos::file_kind::regular && id.size >= rec.read.size &&
           starts_with(name, rec.read.size, rec.read_sum, rec.sums);
}

bool holds_made_bytes(const run_record& rec, const char* name, const dos::file_id& id) {
    return rec.committed && id.kind == dos::file_kind::regular && id.size >= rec.made.size &&
           starts_with(name, rec.made.size, rec.made_sum, rec.sums);
}

bool new_diary_stands(const run_record& rec, const char* diary, const dos::file_id& now) {
    if (rec.numbers == numbers_from::this_process) return same_inode(now, rec.made);
    if (rec.made.size > 0) return holds_made_bytes(rec, diary, now);
    // Every file begins with nothing: an empty new diary is one that holds
    // nothing but what the record's carry put there (carry_start looks at
    // those bytes).
    return now.kind == dos::file_kind::regular && (rec.carrying ? now.size >= rec.carry_at : now.size == 0);
}

bool made_is_read(const run_record& rec) {
    return rec.made.size == rec.read.size && rec.made_sum == rec.read_sum;
}

bool carry_start(const run_record& rec, const char* diary, const char* old, std::int64_t* from) {
    *from = rec.read.size;
    if (!rec.carrying) return true;
    dos::file_id now;
    dos::identify(diary, &now);
    if (now.size < rec.carry_at || !new_diary_stands(rec, diary, now)) return false;
    const std::int64_t got = std::min(now.size - rec.carry_at, rec.carry_to - rec.carry_from);
    if (!same_bytes(diary, rec.carry_at, old, rec.carry_from, got)) return false;
    *from = rec.carry_from + got;
    return true;
}

void delete_leftovers(const run_record& rec, const char* diary) {
    char id[run_id_digits + 1];
    if (journal_id(id, sizeof id) && std::strcmp(id, rec.id) == 0) {
        // A temporary diary is the run's own only when its journal names it
        // (a run of an older version wrote one; this version writes none:
        // a run that made its record itself has none to look for).
        bool named = false;
        if (rec.numbers != numbers_from::this_process) read_journal(rec, diary, names_temp_diary, &named);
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

namespace {

// Carries into the diary, at its end, what was appended to the old diary
// since `*from_at` bytes, until it stays unchanged (*seen_at as last
// looked at); `*old_is_diary` is set when VANTEL.OLD turns out to be
// another name of the diary's own file.
void carry_old_diary(run_state& rs, run_record& rec, const char* diary, carry_rule rule, std::int64_t* from_at,
                     dos::file_id* seen_at, bool* old_is_diary, held_new_diary* held) {
    const beside_names names(diary);
    const char* old = names.old;
    std::int64_t& from = *from_at;
    dos::file_id& seen = *seen_at;
    dos::file_id found;
    // A writer that never stops is not followed for ever.
    for (int carries = 0;; ++carries) {
        const old_diary state = find_old_diary(&rec, diary, &found);
        if (state == old_diary::none) break;
        if (state == old_diary::foreign) fail(run_cause::old_not_ours, old);
        // Unchanged since the last look: nothing to read.
        if (dos::same_file(found, seen)) break;
        if (found.size < from || !starts_with(old, rec.read.size, rec.read_sum, rec.sums)) keep_old_diary(rs, rec, diary);
        if (found.size == from) {
            seen = found;  // (its time moved, its bytes as they were)
            break;
        }
        dos::file_id now;
        dos::identify(diary, &now);
        // VANTEL.OLD a second name of the diary's file (a run that made the
        // bytes it read, its new diary taken away): what was written to it
        // is in the diary already.
        if (same_inode(found, now)) {
            *old_is_diary = true;
            break;
        }
        if (rule != carry_rule::may_carry || !new_diary_stands(rec, diary, now) || carries == most_carries)
            keep_old_diary(rs, rec, diary);
        // The diary opened first: what the diary application appended by
        // the diary's name until then is below the carry, which starts
        // where the open file ends (a record that put it where the diary
        // ended at the look would not find its bytes there again). Its
        // folder is flushed before, so that the rename is on the disk
        // before anything that the application writes by the diary's name
        // is: a power cut never leaves such an entry in a new diary beside
        // the old file, where a finish would cut it off.
        //
        // Through the new diary's hold where the run has one: another
        // program that opened the diary since has it as it was, and may
        // save it back whole over what is appended now.
        const bool through_hold = held != nullptr && held->fp != nullptr;
        let_go_once_opened(held);
        if (through_hold && held->let_go) fail(run_cause::opened_in_carry, old);
        // Unheld (a stopped run's carry, a host without leases), the diary
        // is looked at first: a program that has it open may have read it,
        // and may save it back whole over what would be appended.
        if (!through_hold && open_elsewhere(diary)) fail(run_cause::open_at_carry, old);
        if (dos::sync_folder(diary) != 0) fail(run_cause::cant_write, diary);
        dos::stream* fp = through_hold ? held->fp : dos::fopen(diary, "a");
        if (fp == nullptr) fail(run_cause::cant_write, diary);
        dos::file_id opened;
        if (dos::fidentify(fp, &opened) != 0 || !same_inode(opened, now) || opened.size < now.size) {
            if (!through_hold) dos::fclose(fp);
            keep_old_diary(rs, rec, diary);
        }
        rec.carrying = true;
        rec.carry_at = opened.size;
        rec.carry_from = from;
        rec.carry_to = found.size;
        if (commit_run_record(diary, rec) != record_placed::on_disk) {
            dos::fclose(fp);
            fail(run_cause::cant_write, names.record);
        }
        append_old_bytes(fp, diary, old, from, found.size, held);
        from = found.size;
        seen = found;
    }
    let_go_once_opened(held);
}

}  // namespace

void settle_old_diary(run_state& rs, run_record& rec, const char* diary, carry_rule rule, held_new_diary* held) {
    const beside_names names(diary);
    const char* old = names.old;
    std::int64_t from = rec.read.size;
    dos::file_id seen = rec.read;  // the old diary as last looked at
    dos::file_id found;
    if (rec.carrying && find_old_diary(&rec, diary, &found) == old_diary::runs) {
        if (!carry_start(rec, diary, old, &from)) keep_old_diary(rs, rec, diary);
        if (from < rec.carry_to) {
            dos::stream* fp = dos::fopen(diary, "a");
            if (fp == nullptr) fail(run_cause::cant_write, diary);
            append_old_bytes(fp, diary, old, from, rec.carry_to);
        }
        from = rec.carry_to;
        seen = dos::file_id{};
    }
    // VANTEL.OLD is deleted only once no other program holds it open: what
    // a handle on the old file writes after the deletion would be lost. Its
    // holder is waited for a while; what it wrote meanwhile is carried
    // first.
    bool old_is_diary = false;
    for (int waits = 0;; ++waits) {
        carry_old_diary(rs, rec, diary, rule, &from, &seen, &old_is_diary, held);
        if (old_is_diary || find_old_diary(&rec, diary, &found) != old_diary::runs) break;
        const bool let_go = old_let_go(old, held);
        // (Grown past what was carried, cut, or written over in place while
        // it was held, which the carry refuses.)
        const bool changed = find_old_diary(&rec, diary, &found) == old_diary::runs &&
                             (found.size != from || !dos::same_file(found, seen));
        if (!let_go) {
            // Still held: what it wrote so far is in the diary, the rest is
            // the next run's.
            if (changed) carry_old_diary(rs, rec, diary, rule, &from, &seen, &old_is_diary, held);
            fail(run_cause::old_held, old);
        }
        if (!changed) break;
        if (waits == most_carries) keep_old_diary(rs, rec, diary);
    }
    // Everything carried: the new diary's hold goes.
    if (held != nullptr && held->fp != nullptr) {
        dos::release_hold(dos::hold_of::new_diary);
        if (dos::fclose(held->fp) != 0) fail(run_cause::cant_write, diary);
        held->fp = nullptr;
    }
    // (Its deletion reaches the disk with the others'.)
    if (remove_old_diary(rec, diary, deletion_flush::by_caller) != 0) fail(run_cause::cant_delete, old);
}


void put_in_place(run_state& rs, const char* new_diary, const char* diary) {
    // (Refused by another program's handle on the diary: Windows.)
    const bool committed = rs.phase == run_phase::committed || rs.phase == run_phase::finishing;
    errno = 0;
    if (dos::rename(new_diary, diary) != 0)
        fail(errno == EBUSY && committed ? run_cause::held_at_rename : run_cause::cant_move);
    if (rs.phase == run_phase::committed) enter_phase(rs, run_phase::replaced);
}

namespace {

// The new diary, held from before it takes the diary's name to the end of
// the carry: another program's open of the diary then waits for what is
// carried to be in it. None where the host holds nothing, or where
// VANTEL.NEW is not the file made (the rename then puts it in place as
// before, unheld).
held_new_diary hold_new_diary(const char* new_diary, const run_record& rec) {
    held_new_diary held;
    dos::stream* fp = dos::fopen(new_diary, "a");
    if (fp == nullptr) return held;
    dos::file_id id;
    if (dos::fidentify(fp, &id) != 0 || !same_inode(id, rec.made) ||
        dos::hold_against_others(fp, dos::hold_of::new_diary) != dos::hold_answer::held) {
        dos::release_hold(dos::hold_of::new_diary);
        dos::fclose(fp);
        return held;
    }
    held.fp = fp;
    return held;
}

}  // namespace

void replace_diary(run_state& rs, const run_record& committed, const char* new_diary, const char* diary,
                   old_name kept) {
    run_record rec = committed;
    const beside_names names(diary);
    // From this look on, whatever is written to the file read stays in it,
    // under VANTEL.OLD's name, to be carried; what was written before it is
    // not in the new diary, and undoes the run.
    dos::file_id now;
    dos::file_id kept_id;
    dos::identify(diary, &now);
    dos::identify(names.old, &kept_id);
    if (!dos::same_file(now, rec.read) || (kept == old_name::kept && !dos::same_file(kept_id, rec.read)))
        take_back_commit(rs, rec, diary);
    held_new_diary held = hold_new_diary(new_diary, rec);
    // Opened since the run held it (an editor that read it may save the
    // months archived back whole, and another program's open is let go at
    // once, not kept waiting for the rename): undone, for a later run.
    if (dos::hold_broken(dos::hold_of::diary)) take_back_commit(rs, rec, diary, run_cause::diary_opened);
    put_in_place(rs, new_diary, diary);
    // The old file has lost the diary's name: its hold goes (what an open
    // since the commit writes to it is carried).
    dos::release_hold(dos::hold_of::diary);
    settle_old_diary(rs, rec, diary, carry_rule::may_carry, &held);
    delete_leftovers(rec, diary);
}
