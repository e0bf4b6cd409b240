// Moves every diary block dated before the current month to its archive on
// drive A:, then puts the remaining lines in the diary's place.
#include "driver/vantel.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/dosbox_drives.h"
#include "driver/replacement.h"
#include "driver/options.h"
#include "driver/purge_journal.h"
#include "driver/split_diary.h"
#include "driver/start_checks.h"
#include "support/pcredit.h"

namespace {

// Puts drive A: and the diary back in order after a run that was stopped:
// a committed run is finished, one stopped midway undone.
void recover(const run_start& st) {
    if (st.earlier == earlier_run::committed) {
        finish_stopped_run(st.record, st.diary);
    } else if (st.earlier == earlier_run::midway && !journal_undo(st.record, st.diary)) {
        fail(run_cause::cant_undo_earlier);
    } else if (st.earlier == earlier_run::empty_journal &&
               (dos::unlink(journal_path) != 0 || dos::sync_folder(journal_path) != 0)) {
        fail(run_cause::cant_delete, journal_path);
    }
    if ((st.earlier == earlier_run::none || st.earlier == earlier_run::empty_journal) &&
        record_draft_left(st.diary) && remove_run_record(st.diary) != 0) {
        char draft[320];
        beside_diary(st.diary, run_record_draft, draft, sizeof draft);
        fail(run_cause::cant_delete, draft);
    }
}

}  // namespace

void purge_diary() {
    // A drive whose variable is too long stands for no folder: never the
    // one that an unset variable would give.
    if (dos::drive_variable_too_long('A')) fail(run_cause::drive_name_too_long, "VANTEL_DRIVE_A");
    if (dos::drive_variable_too_long('C')) fail(run_cause::drive_name_too_long, "VANTEL_DRIVE_C");
    run_start st;
    run_cause cause = run_cause::locked;
    if (!find_earlier_run(&st, false, &cause)) fail(cause, st.cause_name);
    recover(st);
    diary_source src;
    src.head = st.diary;
    if (!check_diary(&st, src, dos::access(temp_diary, 0) == 0, 0, nullptr, true, &cause)) fail(cause);
    // Every file that the run creates from here on is no more open than the
    // diary, from its creation on.
    dos::file_mode diary_mode = 0;
    if (dos::mode_of(st.diary, &diary_mode) != 0) {
        dos::fclose(st.fp);
        fail(run_cause::cant_read_diary);
    }
    const dos::file_mode new_files = diary_mode & dos::default_file_mode;
    journal_for(st.diary, new_files, &st.read_id);

    // The new diary is written beside the diary's file and renamed over it
    // in one step, so that the diary is at every moment either the old one
    // or the new one. Until the run's record is committed, a failure undoes
    // the run.
    char replacement[320];
    if (!replacement_path(st.diary, replacement, sizeof replacement)) fail(run_cause::cant_move);
    split_result made;
    split_diary(st.fp, replacement, &made, new_files, st.diary);
    // The diary application may have written to the diary meanwhile: its
    // new entry is not in the new diary, so the run must not replace it.
    dos::file_id now;
    dos::identify(st.diary, &now);
    if (!dos::same_file(now, st.read_id) || made.read.count != st.read_id.size) fail(run_cause::diary_changed);
    run_record rec = journal_owner();
    rec.committed = true;
    std::memcpy(rec.diary, st.diary, sizeof rec.diary);
    rec.read = st.read_id;
    rec.read_sum = made.read.checksum;
    rec.made = made.made_id;
    rec.made.size = made.made.count;
    rec.made_sum = made.made.checksum;
    // After the commit the archives hold the lines that go, and the new
    // diary those that stay: every one of them, with the names on drive A:,
    // reaches the disk first, in one wait, with the commit's draft.
    std::vector<dos::sync_target> flush;
    for (const written_file& f : made.written) {
        dos::sync_target t;
        t.dos_path = f.name.c_str();
        t.id = f.id;
        flush.push_back(t);
    }
    // (The new diary's name too: a commit that reached the disk without it
    // would name a new diary that is not there.)
    for (const char* folder_of : {static_cast<const char*>(journal_path), static_cast<const char*>(replacement)}) {
        dos::sync_target t;
        t.dos_path = folder_of;
        t.folder = true;
        flush.push_back(t);
    }
    const bool old_kept = commit_run(rec, st.diary, flush);
    replace_diary(rec, replacement, st.diary, old_kept);
    enter_phase(run_phase::checking);
}

int vantel_main(int argc, char** argv) {
    run_options opts;
    if (!parse_options(argc, argv, &opts)) return 2;
    if (!take_dosbox_drives(opts)) return 1;
    if (opts.help) return print_help() ? 0 : 1;
    if (opts.version) {
        dos::printf("vantel %s\n", VANTEL_VERSION);
        return 0;
    }
    set_up_run_end(opts.quiet);
    if (opts.dry_run) return preview_diary();
    purge_diary();
    if (!opts.quiet) {
        dos::sleep(2);
        pcredit("Vantelsweep");
    }
    return 0;
}
