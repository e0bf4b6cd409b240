// A stopped run given up with its lost floppy.
#include "driver/floppy_lost.h"

#include <cstdio>
#include <cstring>

#include "driver/finish.h"
#include "driver/journal.h"
#include "driver/old_diary.h"
#include "driver/replacement.h"
#include "driver/run_files.h"

namespace {

bool refuse(give_up_plan* out, const char* why) {
    out->cause = run_cause::cant_give_up;
    std::snprintf(out->cause_name, sizeof out->cause_name, "%s", why);
    return false;
}

}  // namespace

bool plan_give_up(const recovery_plan& plan, const char* diary, give_up_plan* out) {
    *out = give_up_plan{};
    // The run's journal is not on the floppy in the drive: another floppy's
    // numbers, or the same numbers (FAT gives every floppy's folder the
    // same) and no journal; or a committed run, which a floppy without its
    // journal lets the next run finish (its archives would then be on the
    // lost floppy alone).
    const run_record& rec = plan.record;
    char id[run_id_digits + 1];
    const bool journal = journal_exists();
    const bool journal_here = journal && journal_id(id, sizeof id) && std::strcmp(id, rec.id) == 0;
    const bool waits = plan.row == recovery_row::floppy_missing || plan.row == recovery_row::journal_missing;
    const bool finishes = plan.row == recovery_row::finish || plan.row == recovery_row::finish_refused;
    if (!waits && !(finishes && !journal_here)) {
        out->cause = run_cause::no_floppy_to_give_up;
        return false;
    }
    // A floppy in the drive that holds another run's journal would stop the
    // run that follows the give-up: nothing is given up for it.
    if (journal && !journal_here && !journal_is_empty())
        return refuse(out, "the floppy in drive A: holds a stopped run of another diary (a:VANTEL.JNL); put in a "
                           "floppy of your own");
    dos::file_id now;
    dos::file_id old;
    dos::identify(diary, &now);
    const old_diary kept = find_old_diary(&rec, diary, &old);
    if (now.kind != dos::file_kind::regular) return refuse(out, "the diary is missing");
    // The file at the diary's name and VANTEL.OLD, both looked at now: a
    // second name of the diary's file, whatever it holds since.
    const bool second_name = old.kind == dos::file_kind::regular && same_inode(old, now);

    // A run not committed never replaced the diary; a committed one did not
    // while the diary still begins with the bytes it read (the file read,
    // or an editor's copy of it, with what was appended since), or while its
    // new diary stands beside it with the bytes it made (the diary edited
    // since holds the edit and every line).
    bool replaced = false;
    char new_diary[beside_path_size];
    dos::file_id beside;
    if (new_diary_path(diary, new_diary, sizeof new_diary)) dos::identify(new_diary, &beside);
    const bool new_stands = rec.made.size > 0 && holds_made_bytes(rec, new_diary, beside);
    if (rec.committed && !holds_read_bytes(rec, diary, now) && !new_stands) {
        finish_plan finish;
        run_cause cause = run_cause::cant_move;
        if (!plan_finish(rec, diary, &finish, &cause) || finish.state != stopped_diary::replaced)
            return refuse(out, "the diary was changed since that run, and c:\\system\\VANTEL.NEW is not the new "
                               "diary it made");
        replaced = true;
    }
    if (!replaced) {
        // The diary holds what the run read, and what was written to it
        // since: every line. A VANTEL.OLD that is another file than the
        // diary's (an editor saved meanwhile) may hold entries written to
        // the old file through a handle, which the diary lacks.
        if (kept == old_diary::runs && !second_name && old.size != rec.read.size)
            return refuse(out, "c:\\system\\VANTEL.OLD holds entries that the diary lacks; copy them to the diary, "
                               "then delete it");
        out->delete_old = kept == old_diary::runs || second_name;
        return true;
    }
    // Replaced: the months archived are on the lost floppy alone, and in
    // VANTEL.OLD, the old text, with what was appended to it since. It goes
    // back in the diary's place only over a diary that is just the new
    // diary as the run made it: nothing written to it since is lost.
    if (kept != old_diary::runs || second_name)
        return refuse(out, "the run replaced the diary, and its old text (VANTEL.OLD) is gone");
    if (rec.carrying || now.size != rec.made.size || !holds_made_bytes(rec, diary, now))
        return refuse(out, "the diary was changed since the run replaced it; c:\\system\\VANTEL.OLD holds its "
                           "text from before, the archived months included");
    out->rename_old_back = true;
    return true;
}

void give_up_floppy(const char* diary, const give_up_plan& give_up) {
    const beside_names names(diary);
    char new_diary[beside_path_size];
    if (!new_diary_path(diary, new_diary, sizeof new_diary)) fail(run_cause::cant_move);
    // The old text first (the record stays until the diary's side is as
    // before the run, so that a stop here is given up again).
    if (give_up.rename_old_back) {
        // (The record stays: the next run with the option gives up again.)
        if (dos::rename(names.old, diary) != 0 || dos::sync_folder(diary) != 0) fail(run_cause::cant_write, diary_path);
    } else if (give_up.delete_old && dos::unlink(names.old) != 0) {
        fail(run_cause::cant_delete, names.old);
    }
    dos::file_id beside;
    dos::identify(new_diary, &beside);
    if (beside.kind == dos::file_kind::regular && dos::unlink(new_diary) != 0) fail(run_cause::cant_delete, new_diary);
    if (dos::sync_folder(diary) != 0 || remove_run_record(diary) != 0) fail(run_cause::cant_delete, names.record);
    dos::printf("vantel: gave up the run that was stopped, with its floppy; the diary holds every line it held "
                "before that run\n");
}
