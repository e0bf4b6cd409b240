// Moves every diary block dated before the current month to its archive on
// drive A:, then puts the remaining lines in the diary's place.
#include "driver/vantel.h"

#include <cstdio>
#include <cstring>

#include "driver/purge_journal.h"
#include "driver/split_diary.h"
#include "platform/dos.h"
#include "support/diskfree.h"
#include "support/get_date.h"
#include "support/getfsize.h"
#include "support/mvfile.h"
#include "support/pcredit.h"

namespace {

[[noreturn]] void stop(const char* format, const char* name) {
    std::printf(format, name);
    dos::exit(0);
}

// True when the diary can be deleted and a file created in its place: it is
// not read-only, and its folder takes a new file and lets it go again.
bool can_replace(const char* file) {
    if (dos::access(file, 2) != 0) return false;
    char probe[40];
    const char* slash = std::strrchr(file, '\\');
    const auto folder_len = static_cast<std::size_t>(slash != nullptr ? slash - file + 1 : 0);
    if (folder_len + sizeof "VANTEL.$$$" > sizeof probe) return false;
    std::memcpy(probe, file, folder_len);
    std::memcpy(probe + folder_len, "VANTEL.$$$", sizeof "VANTEL.$$$");
    dos::stream* fp = dos::fopen(probe, "w");
    if (fp == nullptr) return false;
    const bool closed = dos::fclose(fp) == 0;
    return dos::unlink(probe) == 0 && closed;
}

// When no line stays, an empty temporary diary stands for the empty diary
// that replaces the old one.
void write_empty_temp_diary() {
    journal_note_or_end(temp_diary);
    dos::stream* fp = dos::fopen(temp_diary, "w");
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

void purge_diary() {
    const char file[] = "c:\\system\\diary.dry";
    const unsigned short drive = 1;

    // A journal means that an earlier run was stopped before it replaced the
    // diary, which is therefore whole: put drive A: back as that run found it.
    if (!journal_undo()) stop("vantel:ERROR - can't undo an earlier run; %s stays\n", journal_path);
    // Without a journal, a temporary diary is what a run left that had
    // finished its archives but not replaced the diary: it may hold the only
    // copy of the kept lines, and the archives already hold the rest. Never
    // touch it, and archive nothing twice.
    if (dos::access(temp_diary, 0) == 0) stop("vantel:ERROR - %s is left from an earlier run\n", temp_diary);

    const std::int64_t dry_size = getfsize(file);
    if (dry_size == -1) stop("ERROR: %s is not accessible\n", file);
    const std::uint64_t free_space = diskfree(drive);
    if (static_cast<std::uint64_t>(dry_size) >= free_space) {
        std::printf("ERROR: There is not enough room on\n");
        stop("%s", "       the A drive to perge diary.dry\n");
    }

    get_date();
    dos::stream* fp = dos::fopen(file, "r");
    if (fp == nullptr) stop("vantel:ERROR - Cannot open %s\n", file);
    if (!can_replace(file)) {
        dos::fclose(fp);
        stop("vantel:ERROR - can't replace %s\n", file);
    }

    const bool kept_lines = split_diary(fp);
    if (!kept_lines) write_empty_temp_diary();

    // The new diary is written beside the old one and renamed into its place
    // in one step, so that the diary is at every moment either the old one or
    // the new one. Until the journal is deleted, a failure undoes the run.
    dos::unlink(replacement_diary);
    journal_note_or_end(replacement_diary);
    if (copyfile(temp_diary, replacement_diary) != 0 || dos::copy_permissions(file, replacement_diary) != 0) {
        std::printf("vantel:ERROR - can't move %s to %s\n", temp_diary, file);
        undo_run();
    } else if (!journal_commit()) {
        std::printf("vantel:ERROR - can't write %s\n", journal_path);
        end_undone();
    } else if (dos::rename(replacement_diary, file) != 0 || dos::sync_folder(file) != 0) {
        // The archives are complete, and a:ndiary.tmp holds the kept lines.
        std::printf("vantel:ERROR - can't move %s to %s\n", temp_diary, file);
    } else if (dos::unlink(temp_diary) != 0) {
        std::printf("vantel:ERROR - can't delete %s\n", temp_diary);
    } else {
        // Should the deletion not last, a later run stops at the temporary
        // diary, which then holds just what the diary holds: nothing is lost.
        dos::sync_folder(temp_diary);
    }
}

int vantel_main() {
    purge_diary();
    dos::sleep(2);
    pcredit("Vantelsweep");
    return 0;
}
