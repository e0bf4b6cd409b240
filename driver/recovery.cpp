// What a stopped run left, found once, and what the next run does with it.
#include "driver/recovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/old_diary.h"
#include "driver/owners.h"
#include "driver/replacement.h"
#include "driver/run_files.h"

namespace {

std::string upper(const std::string& name) {
    std::string s = name;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void refuse(recovery_plan* plan, recovery_row row, run_cause cause) {
    plan->row = row;
    plan->cause = cause;
}

// A journal of its first line alone, deleted: it names nothing to undo.
void delete_empty_journal() {
    if (dos::unlink(journal_path) != 0 || dos::sync_folder(journal_path) != 0)
        fail(run_cause::cant_delete, journal_path);
}

// A draft of a first record that a stop kept from its place, deleted.
void delete_stray_draft(const char* diary) {
    if (record_draft_left(diary) && remove_run_record(diary) != 0) {
        char draft[beside_path_size];
        beside_diary(diary, run_record_draft, draft, sizeof draft);
        fail(run_cause::cant_delete, draft);
    }
}

// The file `id` as the run would find it once the recovery has deleted the
// old diary that a stopped run kept: one name fewer, when VANTEL.OLD is the
// run's own second name of it.
dos::file_id without_old_name(const run_record& rec, const char* diary, dos::file_id id) {
    dos::file_id old;
    if (find_old_diary(&rec, diary, &old) == old_diary::runs && id.kind == dos::file_kind::regular &&
        old.device == id.device && old.inode == id.inode && id.links > 1)
        --id.links;
    return id;
}

void refuse_old_diary(const char* diary, recovery_plan* plan) {
    old_diary_path(diary, plan->cause_name, sizeof plan->cause_name);
    refuse(plan, recovery_row::old_not_ours, run_cause::old_not_ours);
}

}  // namespace

bool refuses(recovery_row row) { return row >= recovery_row::not_owners; }

bool undoes(recovery_row row) { return row == recovery_row::undo || row == recovery_row::undo_from_record; }

void plan_recovery(const char* diary, recovery_plan* plan) {
    if (!beside_files_are_owners(diary, plan->cause_name, sizeof plan->cause_name))
        return refuse(plan, recovery_row::not_owners, run_cause::not_owners);
    const record_found found = read_run_record(diary, &plan->record);
    if (found == record_found::unreadable) {
        beside_diary(diary, run_record_name, plan->cause_name, sizeof plan->cause_name);
        return refuse(plan, recovery_row::record_unreadable, run_cause::record_unreadable);
    }
    if (found == record_found::read && !plan->record.committed && !plan->record.has_read_sum)
        read_sum_from_draft(diary, &plan->record);
    const run_record& rec = plan->record;
    char id[run_id_digits + 1];
    const bool journal = journal_exists();
    const bool ours =
        journal && journal_id(id, sizeof id) && found == record_found::read && std::strcmp(id, rec.id) == 0;
    // The old diary that a run keeps goes before its record does: one that
    // stands alone is the old text that a run kept after a change it could
    // not carry, or someone else's file. Either is the user's to look at.
    if (found == record_found::none && find_old_diary(nullptr, diary) != old_diary::none) {
        old_diary_path(diary, plan->cause_name, sizeof plan->cause_name);
        return refuse(plan, recovery_row::old_left, run_cause::old_left);
    }
    if (found == record_found::none) {
        // A journal of no record, of this program's form: what a run left
        // that stopped before its record was made, or after its undo.
        if (journal && !journal_is_empty())
            return refuse(plan, recovery_row::journal_not_ours, run_cause::journal_not_ours);
        plan->row = journal ? recovery_row::empty_journal
                    : record_draft_left(diary) ? recovery_row::stray_draft
                                               : recovery_row::nothing;
        return;
    }
    // Only the old diary of the record's run is ever deleted or carried
    // from. One that is the diary's own file under its second name (both
    // looked at now), edited since, is no stranger: the finish says that
    // the diary was changed, or the refusal below stands.
    dos::file_id old;
    dos::file_id now;
    const bool old_foreign = find_old_diary(&rec, diary, &old) == old_diary::foreign;
    dos::identify(diary, &now);
    const bool second_name =
        old.kind == dos::file_kind::regular && now.kind == dos::file_kind::regular && same_inode(old, now);
    plan->old_is_second_name = second_name;
    if (old_foreign && !(rec.committed && second_name)) return refuse_old_diary(diary, plan);
    // The floppy in the drive is the run's when it holds the run's journal:
    // its id, and every record signed with the run's key (vouched_records);
    // or, the journal gone, when its files are as the record's notes
    // describe them (notes_vouch_floppy), whatever file system holds them
    // (a restore onto a fresh one holds the run's files as well). Drive A:'s numbers in the record are a mount's:
    // where they still hold (this boot, this mount) they only choose the
    // words of a refusal that the journal's absence makes, never the
    // refusal; where nothing tells, the words say only that the journal is
    // missing, never that the floppy is another. A committed run's archives are whole on its floppy: its
    // finish writes nothing there, and deletes only its own journal; a
    // floppy with no journal is its own after the journal's deletion, or
    // another one (then the journal stays on the run's).
    const drive_a_match drive_a = same_drive_a(rec);
    if (rec.committed && journal && !ours) {
        refuse(plan, recovery_row::floppy_missing, run_cause::floppy_missing);
    } else if (rec.committed) {
        run_cause cause = run_cause::cant_move;
        if (!plan_finish(rec, diary, &plan->finish, &cause)) {
            std::snprintf(plan->cause_name, sizeof plan->cause_name, "%s", plan->finish.new_diary);
            return refuse(plan, recovery_row::finish_refused, cause);
        }
        if (old_foreign) return refuse_old_diary(diary, plan);
        plan->row = recovery_row::finish;
    } else if (ours || (!journal && notes_vouch_floppy(rec, diary, &plan->records))) {
        // The undo goes by the journal, or, when someone took it off the
        // run's floppy, by the record's copy of it.
        if (ours && !vouched_records(rec, diary, &plan->records))
            return refuse(plan, recovery_row::journal_refused, run_cause::cant_undo_earlier);
        if (!old_foreign && old.kind == dos::file_kind::regular && !second_name && rec.has_read_sum &&
            old.size > rec.read.size) {
            old_diary_path(diary, plan->cause_name, sizeof plan->cause_name);
            return refuse(plan, recovery_row::old_written, run_cause::old_left);
        }
        plan->row = ours ? recovery_row::undo : recovery_row::undo_from_record;
    } else if (drive_a == drive_a_match::other) {
        refuse(plan, recovery_row::floppy_missing, run_cause::floppy_missing);
    } else if (journal) {
        refuse(plan, recovery_row::journal_not_ours, run_cause::journal_not_ours);
    } else {
        // The run's record is made after its journal, and goes before it:
        // only someone else can have taken the journal away.
        refuse(plan, recovery_row::journal_missing, run_cause::journal_missing);
    }
}

void carry_out(run_state& rs, const char* diary, const recovery_plan& plan) {
    if (refuses(plan.row)) fail(plan.cause, plan.cause_name);
    switch (plan.row) {
        case recovery_row::stray_draft:
            return delete_stray_draft(diary);
        case recovery_row::empty_journal:
            delete_empty_journal();
            return delete_stray_draft(diary);
        case recovery_row::undo:
            if (!journal_undo(plan.record, diary, plan.records)) fail(run_cause::cant_undo_earlier);
            return;
        case recovery_row::undo_from_record:
            if (!journal_undo(plan.record, diary, plan.records, undo_from::record))
                fail(run_cause::cant_undo_earlier);
            return;
        case recovery_row::finish:
            return finish_stopped_run(rs, plan.record, diary, plan.finish);
        default:  // nothing to do, or a refusal (above)
            return;
    }
}

void leaves_after_recovery(const char* diary, const recovery_plan& plan, recovery_leaves* out) {
    out->head = diary;
    out->temp = dos::access(temp_diary, 0) == 0 ? temp_diary_found::left : temp_diary_found::none;
    out->second_name_removed = undoes(plan.row) && plan.old_is_second_name;
}

void leaves_of_plan(const char* diary, const recovery_plan& plan, recovery_leaves* out) {
    leaves_after_recovery(diary, plan, out);
    out->second_name_removed = false;  // the preview counts it off (without_old_name)
    const run_record& rec = plan.record;
    if (undoes(plan.row)) {
        // Drive A: as the undo leaves it: each file the journal names at the
        // length of its first record.
        for (std::size_t i = plan.records.size(); i > 0; --i) {
            const journal_record& r = plan.records[i - 1];
            out->undone_to[upper(r.name)] = journal_record{r.length, r.marks, std::string()};
        }
        const auto tmp = out->undone_to.find(upper(temp_diary));
        if (tmp != out->undone_to.end())
            out->temp = tmp->second.length >= 0 ? temp_diary_found::left : temp_diary_found::none;
        for (std::size_t i = plan.records.size(); i > 0; --i) {
            const std::string& name = plan.records[i - 1].name;
            const journal_record& first = out->undone_to[upper(name)];
            const std::int64_t now = dos::file_size(name.c_str());
            if (name[0] == 'a' && now > first.length)
                out->freed += static_cast<std::uint64_t>(now - std::max<std::int64_t>(first.length, 0));
        }
        dos::file_id found;
        dos::identify(diary, &found);
        out->replace = without_old_name(rec, diary, found);
    } else if (plan.row == recovery_row::finish) {
        // The finish deletes the journal, and a temporary diary of an
        // older version's run with it.
        char id[run_id_digits + 1];
        if (journal_id(id, sizeof id) && std::strcmp(id, rec.id) == 0) {
            const std::int64_t tmp_size = dos::file_size(temp_diary);
            if (tmp_size > 0) out->freed = static_cast<std::uint64_t>(tmp_size);
            out->temp = temp_diary_found::none;
        }
        const finish_plan& fin = plan.finish;
        if (fin.state != stopped_diary::replaced) {
            out->head = fin.new_diary;
            if (fin.state == stopped_diary::grown) {
                out->tail = diary;
                out->tail_from = rec.read.size;
            }
            if (fin.state != stopped_diary::missing) out->replace = without_old_name(rec, diary, fin.diary_now);
        } else if (fin.carry_from >= 0) {
            // The entries appended to the old diary that the finish carries.
            old_diary_path(diary, out->tail_name, sizeof out->tail_name);
            out->tail = out->tail_name;
            out->tail_from = fin.carry_from;
        }
    }
}
