// The locks, what an earlier run left, and the checks of the diary.
#include "driver/start_checks.h"

#include <cstdio>
#include <cstring>

#include "driver/old_diary.h"
#include "driver/purge_journal.h"
#include "driver/run_files.h"
#include "support/diskfree.h"
#include "support/get_date.h"
#include "support/getfsize.h"

namespace {

bool stop(run_cause* out, run_cause cause) {
    *out = cause;
    return false;
}

// Takes the lock of one folder, named `what` in the messages. True to go
// on: with the lock held; with none where there is no such folder or it
// takes no new file (the later checks stop the run before it writes there:
// a missing drive A:, a diary that cannot be replaced); or with none where
// its file system takes no locks (said here: the run goes on unlocked).
// False, with the cause, when another run holds it or it cannot be taken.
// A preview tests the lock without making the file that a run would hold
// it through, and names that file.
bool lock_one(const char* dos_path, const char* what, bool preview, run_start* st, run_cause* cause) {
    if (preview) {
        char file[320];
        bool exists = false;
        if (dos::lock_file_name(dos_path, file, sizeof file, &exists))
            dos::printf("  a run would lock %s with %s%s\n", what, file, exists ? " (there already)" : "");
    }
    switch (preview ? dos::test_lock(dos_path) : dos::lock_folder(dos_path)) {
        case dos::lock_taken:
            return stop(cause, run_cause::locked);
        case dos::lock_failed:
            std::snprintf(st->cause_name, sizeof st->cause_name, "%s", what);
            return stop(cause, run_cause::cant_lock);
        case dos::lock_unsupported:
            dos::printf("vantel: %s takes no locks; run no other vantel on it meanwhile\n", what);
            return true;
        default:
            return true;
    }
}

// Takes the locks and writes into st->diary the DOS path of the diary's
// file.
bool lock_and_find_diary(run_start* st, bool preview, run_cause* cause) {
    // Drive A: first, then the diary's folder and, for a linked diary, the
    // folder of its file: a run that shares any of them with another waits
    // for none and touches nothing.
    if (!lock_one("a:", "drive A:", preview, st, cause) ||
        !lock_one(diary_path, "the diary's folder", preview, st, cause))
        return false;
    if (!dos::follow_link(diary_path, st->diary, sizeof st->diary)) {
        const std::size_t len = std::strlen(diary_path);
        if (len + 1 > sizeof st->diary) return stop(cause, run_cause::not_accessible);
        std::memcpy(st->diary, diary_path, len + 1);
    }
    return std::strcmp(st->diary, diary_path) == 0 ||
           lock_one(st->diary, "the folder of the diary's file", preview, st, cause);
}

}  // namespace

bool find_earlier_run(run_start* st, bool preview, run_cause* cause) {
    if (!lock_and_find_diary(st, preview, cause)) return false;
    journal_for(st->diary);
    const int found = read_run_record(st->diary, &st->record);
    if (found < 0) {
        char record[320];
        beside_diary(st->diary, run_record_name, record, sizeof record);
        *cause = run_cause::record_unreadable;
        std::snprintf(st->cause_name, sizeof st->cause_name, "%s", record);
        return false;
    }
    char id[17];
    const bool journal = journal_exists();
    const bool ours = journal && journal_id(id, sizeof id) && found == 1 && std::strcmp(id, st->record.id) == 0;
    // The old diary that a run keeps goes before its record does: one that
    // stands alone is the old text that a run kept after a change it could
    // not carry, or someone else's file. Either is the user's to look at.
    if (found == 0 && find_old_diary(nullptr, st->diary) != old_diary::none) {
        old_diary_path(st->diary, st->cause_name, sizeof st->cause_name);
        return stop(cause, run_cause::old_left);
    }
    if (found == 0) {
        // A journal of no record, of this program's form: what a run left
        // that stopped before its record was made, or after its undo.
        st->earlier = journal && journal_is_empty() ? earlier_run::empty_journal : earlier_run::none;
        return !journal || st->earlier == earlier_run::empty_journal || stop(cause, run_cause::journal_not_ours);
    }
    if (!same_drive_a(st->record)) return stop(cause, run_cause::floppy_missing);
    // Only the old diary of the record's run is ever deleted or carried
    // from.
    if (find_old_diary(&st->record, st->diary) == old_diary::foreign) {
        old_diary_path(st->diary, st->cause_name, sizeof st->cause_name);
        return stop(cause, run_cause::old_not_ours);
    }
    if (st->record.committed) {
        st->earlier = earlier_run::committed;
    } else if (ours) {
        st->earlier = earlier_run::midway;
    } else if (journal) {
        return stop(cause, run_cause::journal_not_ours);
    } else {
        // The run's record is made after its journal, and goes before it:
        // only someone else can have taken the journal away.
        return stop(cause, run_cause::journal_missing);
    }
    return true;
}

bool can_replace(const char* diary, const dos::file_id& id, bool probe) {
    // A second name of the file would keep the old text: the months
    // archived would stand twice.
    if (dos::access(diary, 2) != 0 || id.links != 1 || !dos::may_give_owner(diary)) return false;
    return dos::folder_writable(diary, probe);
}

bool check_diary(run_start* st, const diary_source& src, bool temp_left, std::uint64_t freed,
                 const dos::file_id* replace_id, bool probe, run_cause* cause) {
    // Without a journal, a temporary diary is what a run left that had
    // finished its archives but not replaced the diary: it may hold the only
    // copy of the kept lines, and the archives already hold the rest. Never
    // touch it, and archive nothing twice.
    if (temp_left) return stop(cause, run_cause::temp_left);

    // Only a regular file is a diary; a pipe or a device would hold the run.
    dos::file_id id;
    dos::identify(st->diary, &id);
    if (id.kind != dos::file_kind::missing && id.kind != dos::file_kind::regular)
        return stop(cause, run_cause::not_accessible);
    std::int64_t dry_size = getfsize(src.head);
    if (dry_size == -1) return stop(cause, run_cause::not_accessible);
    if (src.tail != nullptr) {
        const std::int64_t whole = getfsize(src.tail);
        if (whole < src.tail_from) return stop(cause, run_cause::not_accessible);
        dry_size += whole - src.tail_from;
    }
    const std::uint64_t free_space = diskfree(1) + freed;
    if (static_cast<std::uint64_t>(dry_size) >= free_space) return stop(cause, run_cause::no_room);

    get_date();
    st->fp = dos::fopen(src.head, "r");
    if (st->fp == nullptr) return stop(cause, run_cause::cannot_open_diary);
    const bool read = dos::fidentify(st->fp, &st->read_id) == 0;
    if (read) dos::flimit(st->fp, st->read_id.size);
    run_cause found = run_cause::cant_replace;
    if (!read) {
        found = run_cause::cant_read_diary;
    } else if (can_replace(st->diary, replace_id != nullptr ? *replace_id : st->read_id, probe)) {
        return true;
    }
    dos::fclose(st->fp);
    st->fp = nullptr;
    return stop(cause, found);
}
