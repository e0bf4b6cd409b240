// Moves every diary block dated before the current month to its archive on
// drive A:, then puts the remaining lines in the diary's place.
#include "driver/vantel.h"

#include <cstdio>
#include <cstring>

#include "driver/replacement.h"
#include "driver/options.h"
#include "driver/purge_journal.h"
#include "driver/split_diary.h"
#include "driver/start_checks.h"
#include "support/mvfile.h"
#include "support/pcredit.h"

namespace {

// When no line stays, an empty temporary diary stands for the empty diary
// that replaces the old one.
void write_empty_temp_diary(dos::file_mode new_files) {
    note_or_fail(temp_diary, 0);
    dos::stream* fp = dos::fopen(temp_diary, "w", new_files);
    if (fp == nullptr) fail(run_cause::cant_open, temp_diary);
    const bool synced = dos::fsync(fp) == 0;
    if (dos::fclose(fp) != 0 || !synced) fail(run_cause::cant_write, temp_diary);
}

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

    const bool kept_lines = split_diary(st.fp, new_files);
    if (!kept_lines) write_empty_temp_diary(new_files);

    // The new diary is written beside the diary's file and renamed over it
    // in one step, so that the diary is at every moment either the old one
    // or the new one. Until the run's record is committed, a failure undoes
    // the run.
    char replacement[320];
    if (!replacement_path(st.diary, replacement, sizeof replacement)) fail(run_cause::cant_move);
    dos::unlink(replacement);
    note_or_fail(replacement, 0);
    dos::end_mark written;
    dos::file_id made;
    if (copyfile(temp_diary, replacement, st.diary) != 0 || dos::scan_end_mark(replacement, &written) != 0)
        fail(run_cause::cant_move);
    dos::identify(replacement, &made);
    // The temporary diary has served. Deleted now, its deletion reaches the
    // disk with the names of the archives, before the commit: a power cut
    // after the run never brings it back without the journal that names it.
    if (dos::unlink(temp_diary) != 0) fail(run_cause::cant_delete, temp_diary);
    // The diary application may have written to the diary meanwhile: its
    // new entry is not in the new diary, so the run must not replace it.
    dos::file_id now;
    dos::identify(st.diary, &now);
    if (!dos::same_file(now, st.read_id)) fail(run_cause::diary_changed);
    // After the commit the archives hold the lines that go: their names on
    // drive A: must be on the disk first.
    if (dos::sync_folder(journal_path) != 0) fail(run_cause::cant_write, "drive A:");
    run_record rec = journal_owner();
    rec.committed = true;
    std::memcpy(rec.diary, st.diary, sizeof rec.diary);
    rec.read = st.read_id;
    rec.read_sum = st.em.checksum;
    rec.made = made;
    rec.made.size = written.size;
    rec.made_sum = written.checksum;
    const bool old_kept = commit_run(rec, st.diary);
    replace_diary(rec, replacement, st.diary, old_kept);
    enter_phase(run_phase::checking);
}

int vantel_main(int argc, char** argv) {
    run_options opts;
    if (!parse_options(argc, argv, &opts)) return 2;
    if (opts.help) return print_help() ? 0 : 1;
    if (opts.version) {
        std::printf("vantel %s\n", VANTEL_VERSION);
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
