// Moves every diary block dated before the current month to its archive on
// drive A:, then puts the remaining lines in the diary's place.
#include "driver/vantel.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/commit.h"
#include "driver/dosbox_drives.h"
#include "driver/floppy_lost.h"
#include "driver/journal.h"
#include "driver/options.h"
#include "driver/recovery.h"
#include "driver/replacement.h"
#include "driver/run_log.h"
#include "driver/split_diary.h"
#include "driver/start_checks.h"
#include "support/pcredit.h"

namespace {

// The diary application may have written to the diary while the split read
// it: its new entry is not in the new diary, so the run must not replace it.
void check_diary_unchanged(const run_start& st, const split_result& made) {
    dos::file_id now;
    dos::identify(st.diary, &now);
    if (!dos::same_file(now, st.read_id) || made.read.count != st.read_id.size) fail(run_cause::diary_changed);
}

// The record of the commit: the run's first record, with the diary as read
// and the new diary as made.
run_record committed_record(const run_state& rs, const run_start& st, const split_result& made) {
    run_record rec = rs.record;
    rec.committed = true;
    std::memcpy(rec.diary, st.diary, sizeof rec.diary);
    rec.read = st.read_id;
    rec.has_read_sum = true;
    rec.read_sum = made.read.checksum;
    rec.made = made.made_id;
    rec.made.size = made.made.count;
    rec.made_sum = made.made.checksum;
    return rec;
}

// What reaches the disk with the commit's draft, in one wait: after the
// commit the archives hold the lines that go, and the new diary those that
// stay, every one of them, with the names on drive A: and the new diary's
// name (a commit that reached the disk without it would name a new diary
// that is not there).
std::vector<dos::sync_target> commit_flush(const split_result& made, const char* new_diary) {
    std::vector<dos::sync_target> flush;
    for (const written_file& f : made.written) {
        dos::sync_target t;
        t.dos_path = f.name.c_str();
        t.id = f.id;
        flush.push_back(t);
    }
    for (const char* folder_of : {static_cast<const char*>(journal_path), new_diary}) {
        dos::sync_target t;
        t.dos_path = folder_of;
        t.folder = true;
        flush.push_back(t);
    }
    return flush;
}

}  // namespace

void purge_diary(run_state& rs) {
    rs.logged = true;
    // A drive whose variable is too long stands for no folder: never the
    // one that an unset variable would give.
    if (dos::drive_variable_too_long('A')) fail(run_cause::drive_name_too_long, "VANTEL_DRIVE_A");
    if (dos::drive_variable_too_long('C')) fail(run_cause::drive_name_too_long, "VANTEL_DRIVE_C");
    if (dos::drive_variable_has_tilde('A')) fail(run_cause::drive_name_tilde, "VANTEL_DRIVE_A");
    if (dos::drive_variable_has_tilde('C')) fail(run_cause::drive_name_tilde, "VANTEL_DRIVE_C");

    // 0. The locks; the diary's folders closed to other accounts; what a
    // stopped run left, put in order; the diary opened.
    run_start st;
    run_cause cause = run_cause::locked;
    if (!take_locks(&st, lock_how::take, &cause) || !check_folders(&st, &cause)) fail(cause, st.cause_name);
    recovery_plan plan;
    plan_recovery(st.diary, &plan);
    if (rs.floppy_lost) {
        // Only a run that waits for a floppy is given up; then the diary's
        // side is as before it, and nothing is left to recover.
        give_up_plan give_up;
        if (!plan_give_up(plan, st.diary, &give_up)) fail(give_up.cause, give_up.cause_name);
        give_up_floppy(st.diary, give_up);
        plan_recovery(st.diary, &plan);
    }
    carry_out(rs, st.diary, plan);
    recovery_leaves left;
    leaves_after_recovery(st.diary, plan, &left);
    if (!check_diary(&st, left, folder_probe::try_new_file, &cause))
        fail(cause, cause == run_cause::diary_in_use ? st.cause_name : nullptr);
    // Every file that the run creates from here on is no more open than the
    // diary, from its creation on.
    dos::file_mode diary_mode = 0;
    if (dos::mode_of(st.diary, &diary_mode) != 0) {
        dos::fclose(st.fp);
        fail(run_cause::cant_read_diary);
    }
    journal_for(rs, st.diary, diary_mode & dos::default_file_mode, &st.read_id);

    // 1 to 3. The split: step 1 (make_journal_and_record) at its first note,
    // before its first write. The new diary is written beside the diary's
    // file and renamed over it in one step, so that the diary is at every
    // moment either the old one or the new one. Until the commit, a failure
    // undoes the run.
    char new_diary[beside_path_size];
    if (!new_diary_path(st.diary, new_diary, sizeof new_diary)) fail(run_cause::cant_move);
    split_result made;
    split_diary(rs, st.fp, new_diary, &made, st.diary);
    if (!made.archived) {
        // Nothing to archive: the diary is not rewritten (an open handle of
        // the diary application's keeps its file). A new diary that the
        // lines outgrew the look-ahead into goes, with the journal and the
        // record.
        dos::release_hold();
        if (rs.phase == run_phase::journaled && !journal_undo(rs.record, rs.diary))
            fail(run_cause::cant_delete, new_diary);
        enter_phase(rs, run_phase::checking);
        return;
    }
    check_diary_unchanged(st, made);
    // Another program that opened the diary since the run held it may
    // write to it (or save it whole) any time: undone, for a later run.
    // Where nothing held it, the open files are looked at once more.
    char who[64] = "";
    if (dos::hold_broken()) fail(run_cause::diary_opened);
    if (!st.held && dos::others_open(st.read_id, who, sizeof who)) {
        std::snprintf(st.cause_name, sizeof st.cause_name, " (%s)", who);
        fail(run_cause::diary_in_use, st.cause_name);
    }
    // From the commit on, the old file is kept as VANTEL.OLD and what is
    // written to it is carried: another program that opens the diary now
    // has the old file, at once (one kept waiting for the rename would
    // finish its open on the old file after the run looked for its
    // holders). The hold goes with the rename, before the run opens that
    // file by another name.

    // 4. The commit.
    const run_record rec = committed_record(rs, st, made);
    const old_name kept = commit_run(rs, rec, st.diary, commit_flush(made, new_diary));

    // 5 to 8. The last look, the rename, the carry and the deletions.
    replace_diary(rs, rec, new_diary, st.diary, kept);
    enter_phase(rs, run_phase::checking);
}

int vantel_main(int argc, char** argv) {
    run_state rs;
    run_options opts;
    if (!parse_options(argc, argv, &opts)) return 2;
    if (!take_dosbox_drives(opts, &rs.drives)) return 1;
    if (opts.help) return print_help(rs.drives) ? 0 : 1;
    if (opts.version) {
        dos::printf("vantel %s\n", VANTEL_VERSION);
        return 0;
    }
    rs.end = opts.quiet ? end_show::nothing : end_show::pause_and_notice;
    rs.floppy_lost = opts.floppy_lost;
    set_up_run_end(rs);
    // The state goes with this call: nothing may reach it after.
    struct registration {
        ~registration() { dos::set_exit_action(nullptr, nullptr); }
    } const registered;
    if (opts.dry_run) return preview_diary(rs);
    purge_diary(rs);
    log_run(rs, 0);
    if (rs.end == end_show::pause_and_notice) {
        dos::sleep(2);
        pcredit("Vantelsweep");
    }
    return 0;
}
