// Moves every diary block dated before the current month to its archive on
// drive A:, then puts the remaining lines in the diary's place.
#include "driver/vantel.h"

#include <cstdio>
#include <cstring>

#include "driver/commit_record.h"
#include "driver/options.h"
#include "driver/purge_journal.h"
#include "driver/split_diary.h"
#include "support/diskfree.h"
#include "support/get_date.h"
#include "support/getfsize.h"
#include "support/mvfile.h"
#include "support/pcredit.h"

namespace {

[[noreturn]] void stop(const char* format, const char* name) {
    std::printf(format, name);
    dos::exit(1);
}

// True when a file stands at `name`; a name that cannot be looked at ends
// the run, for a file may stand there.
bool present(const char* name) {
    dos::file_id id;
    dos::identify(name, &id);
    if (id.kind == dos::file_kind::unknown) stop("vantel:ERROR - can't open %s\n", name);
    return dos::access(name, 0) == 0;
}

// When no line stays, an empty temporary diary stands for the empty diary
// that replaces the old one.
void write_empty_temp_diary(dos::file_mode new_files) {
    journal_note_or_end(temp_diary, 0, new_files);
    dos::stream* fp = dos::fopen(temp_diary, "w", new_files);
    if (fp == nullptr) {
        std::printf("\nvantel:ERROR - can't open %s\n", temp_diary);
        end_undone();
    }
    const bool synced = dos::fsync(fp) == 0;
    if (dos::fclose(fp) != 0 || !synced) {
        std::printf("vantel:ERROR - can't write %s\n", temp_diary);
        end_undone();
    }
}

}  // namespace

bool lock_and_find_diary(char* diary, std::size_t size) {
    // Drive A: first, then the diary's folder and, for a linked diary, the
    // folder of its file: a run that shares any of them with another waits
    // for none and touches nothing.
    bool taken = dos::lock_folder("a:") == 1 || dos::lock_folder(diary_path) == 1;
    if (!taken && !dos::follow_link(diary_path, diary, size)) {
        const std::size_t len = std::strlen(diary_path);
        if (len + 1 > size) return false;
        std::memcpy(diary, diary_path, len + 1);
    }
    if (!taken && std::strcmp(diary, diary_path) != 0) taken = dos::lock_folder(diary) == 1;
    if (taken) std::printf("vantel:ERROR - another vantel run is using drive A: or the diary\n");
    return !taken;
}

bool can_replace(const char* diary, const dos::file_id& id, bool probe) {
    // A second name of the file would keep the old text: the months
    // archived would stand twice.
    if (dos::access(diary, 2) != 0 || id.links != 1 || !dos::may_give_owner(diary)) return false;
    return dos::folder_writable(diary, probe);
}

bool purge_diary() {
    const char* const file = diary_path;
    const unsigned short drive = 1;
    char diary[300];
    if (!lock_and_find_diary(diary, sizeof diary)) dos::exit(1);

    // A commit record in the journal's place means that an earlier run was
    // stopped after its archives were complete: finish it. An undo journal
    // means that it was stopped before, so that the diary is whole: put
    // drive A: back as that run found it.
    commit_record stopped;
    const int committed = read_commit(&stopped);
    if (committed == 1) {
        finish_stopped_run(stopped, diary, file);
    } else if (committed < 0 || !journal_undo()) {
        stop("vantel:ERROR - can't undo an earlier run; %s stays\n", journal_path);
    }
    // A draft of a record that never took the journal's place.
    if (present(record_draft)) dos::unlink(record_draft);
    // Without a journal, a temporary diary is what a run left that had
    // finished its archives but not replaced the diary: it may hold the only
    // copy of the kept lines, and the archives already hold the rest. Never
    // touch it, and archive nothing twice.
    if (present(temp_diary)) stop("vantel:ERROR - %s is left from an earlier run\n", temp_diary);

    // Only a regular file is a diary; a pipe or a device would hold the run.
    dos::file_id id;
    dos::identify(diary, &id);
    if (id.kind != dos::file_kind::missing && id.kind != dos::file_kind::regular)
        stop("ERROR: %s is not accessible\n", file);
    const std::int64_t dry_size = getfsize(diary);
    if (dry_size == -1) stop("ERROR: %s is not accessible\n", file);
    const std::uint64_t free_space = diskfree(drive);
    if (static_cast<std::uint64_t>(dry_size) >= free_space) {
        std::printf("ERROR: There is not enough room on\n");
        stop("%s", "       the A drive to perge diary.dry\n");
    }

    get_date();
    dos::stream* fp = dos::fopen(diary, "r");
    if (fp == nullptr) stop("vantel:ERROR - Cannot open %s\n", file);
    dos::file_id read_id;
    dos::end_mark em;
    if (dos::fidentify(fp, &read_id) != 0 || dos::scan_end_mark(diary, &em) != 0) {
        dos::fclose(fp);
        stop("%s", "vantel:ERROR - can't read diary.dry\n");
    }
    // DOS shows nothing after the first end mark: text there would be lost
    // from the rewritten diary without a word.
    if (em.data_after) {
        dos::fclose(fp);
        stop("%s", "vantel:ERROR - diary.dry has data after its end mark\n");
    }
    if (!can_replace(diary, read_id, true)) {
        dos::fclose(fp);
        stop("vantel:ERROR - can't replace %s\n", file);
    }
    // Every file that the run creates from here on is no more open than the
    // diary.
    dos::file_mode diary_mode = 0;
    if (dos::mode_of(diary, &diary_mode) != 0) {
        dos::fclose(fp);
        stop("%s", "vantel:ERROR - can't read diary.dry\n");
    }
    const dos::file_mode new_files = diary_mode & dos::default_file_mode;

    const bool kept_lines = split_diary(fp, new_files);
    if (!kept_lines) write_empty_temp_diary(new_files);

    // The new diary is written beside the diary's file and renamed over it
    // in one step, so that the diary is at every moment either the old one
    // or the new one. Until the commit record takes the journal's place, a
    // failure undoes the run.
    char replacement[320];
    if (!replacement_path(diary, replacement, sizeof replacement)) {
        std::printf("vantel:ERROR - can't move %s to %s; nothing was archived\n", temp_diary, file);
        end_undone();
    }
    dos::unlink(replacement);
    journal_note_or_end(replacement, 0, new_files);
    dos::end_mark written;
    if (copyfile(temp_diary, replacement, diary) != 0 || dos::scan_end_mark(replacement, &written) != 0) {
        std::printf("vantel:ERROR - can't move %s to %s; nothing was archived\n", temp_diary, file);
        undo_run();
        return false;
    }
    // The diary application may have written to the diary meanwhile: its
    // new entry is not in the new diary, so the run must not replace it.
    dos::file_id now;
    dos::identify(diary, &now);
    if (!dos::same_file(now, read_id)) {
        std::printf("vantel:ERROR - %s changed during the run; nothing was archived\n", file);
        end_undone();
    }
    // The commit: from here on, a run that is stopped is finished by the
    // next one, from what the record names.
    commit_record rec;
    std::memcpy(rec.diary, diary, sizeof rec.diary);
    rec.read = read_id;
    rec.read_sum = em.checksum;
    rec.new_size = written.size;
    rec.new_sum = written.checksum;
    const int commit = write_commit(rec, new_files);
    if (commit < 0) {
        std::printf("vantel:ERROR - can't write %s\n", journal_path);
        end_undone();
    }
    if (commit > 0) {
        std::printf("vantel:ERROR - can't move %s to %s; the next run will finish it\n", temp_diary, file);
        return false;
    }
    return finish_replacement(replacement, diary, file);
}

int vantel_main(int argc, char** argv) {
    run_options opts;
    if (!parse_options(argc, argv, &opts)) return 2;
    if (opts.help) {
        print_help();
        return 0;
    }
    if (opts.version) {
        std::printf("vantel %s\n", VANTEL_VERSION);
        return 0;
    }
    if (opts.dry_run) return preview_diary();
    const bool whole = purge_diary();
    if (!opts.quiet) {
        dos::sleep(2);
        pcredit("Vantelsweep");
    }
    return whole ? 0 : 1;
}
