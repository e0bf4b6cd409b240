// The locks and the checks of the diary.
#include "driver/start_checks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/run_files.h"
#include "support/diskfree.h"
#include "support/get_date.h"
#include "support/getfsize.h"

namespace {

// How long a file system is given to stop counting a deleted name.
constexpr int settle_seconds = 3;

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
bool lock_one(const char* dos_path, const char* what, lock_how how, run_start* st, run_cause* cause) {
    if (how == lock_how::test) {
        char file[beside_path_size];
        bool exists = false;
        if (dos::lock_file_name(dos_path, file, sizeof file, &exists))
            dos::printf("  a run would lock %s with %s%s\n", what, file, exists ? " (there already)" : "");
    }
    switch (how == lock_how::test ? dos::test_lock(dos_path) : dos::lock_folder(dos_path)) {
        case dos::lock_answer::taken:
            return stop(cause, run_cause::locked);
        case dos::lock_answer::failed:
            std::snprintf(st->cause_name, sizeof st->cause_name, "%s", what);
            return stop(cause, run_cause::cant_lock);
        case dos::lock_answer::unsupported:
            // A warning, but in a preview part of what it shows.
            (how == lock_how::test ? dos::printf : dos::eprintf)(
                "vantel: %s takes no locks; run no other vantel on it meanwhile\n", what);
            return true;
        case dos::lock_answer::held:
        case dos::lock_answer::no_new_file:
        case dos::lock_answer::no_folder:
            return true;
    }
    return true;
}

// `text` as one word of a POSIX shell: as it is when it holds only
// characters that no shell gives a meaning, else in single quotes (a
// quote in it written '\''). False when it does not fit `size`.
bool shell_word(const char* text, char* out, std::size_t size) {
    const bool plain = text[0] != '\0' && std::strspn(text,
                                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                      "0123456789/._-+:,@%") == std::strlen(text);
    std::string word = plain ? text : "'";
    if (!plain) {
        for (const char* c = text; *c != '\0'; ++c) word += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
        word += '\'';
    }
    if (word.size() >= size) return false;
    std::memcpy(out, word.c_str(), word.size() + 1);
    return true;
}

}  // namespace

bool take_locks(run_start* st, lock_how how, run_cause* cause) {
    // Drive A: first, then the diary's folder and, for a linked diary, the
    // folder of its file: a run that shares any of them with another waits
    // for none and touches nothing.
    if (!lock_one("a:", "drive A:", how, st, cause) || !lock_one(diary_path, "the diary's folder", how, st, cause))
        return false;
    if (!dos::follow_link(diary_path, st->diary, sizeof st->diary)) {
        const std::size_t len = std::strlen(diary_path);
        if (len + 1 > sizeof st->diary) return stop(cause, run_cause::not_accessible);
        std::memcpy(st->diary, diary_path, len + 1);
    }
    return std::strcmp(st->diary, diary_path) == 0 ||
           lock_one(st->diary, "the folder of the diary's file", how, st, cause);
}

bool check_folders(run_start* st, run_cause* cause) {
    // The diary's owner; with no diary there (another hand may have moved it
    // away), the owner of each folder.
    dos::file_id diary;
    dos::identify(st->diary, &diary);
    const bool owned = diary.kind == dos::file_kind::regular && diary.owner_known;
    const bool linked = std::strcmp(st->diary, diary_path) != 0;
    for (const char* beside : {static_cast<const char*>(diary_path), linked ? static_cast<const char*>(st->diary) : nullptr}) {
        char folder[sizeof st->cause_name];
        if (beside == nullptr || dos::folder_writers_of(beside, owned ? &diary.owner : nullptr, folder,
                                                        sizeof folder) != dos::folder_writers::others)
            continue;
        if (!shell_word(folder, st->cause_name, sizeof st->cause_name))
            std::snprintf(st->cause_name, sizeof st->cause_name, "%s", "FOLDER");
        return stop(cause, run_cause::folder_open);
    }
    return true;
}

bool can_replace(const char* diary, const dos::file_id& id, folder_probe probe) {
    // A second name of the file would keep the old text: the months
    // archived would stand twice.
    if (dos::access(diary, 2) != 0 || id.links != 1 || !dos::may_give_owner(diary)) return false;
    return dos::folder_writable(diary, probe == folder_probe::try_new_file);
}

// The diary, open for the run's one read, held against other programs
// from here to the commit: a diary open elsewhere (the diary application,
// DOSBox) is left as it is, and the run ends with status 75. (The preview
// looks, holding nothing.)
bool hold_diary(run_start* st, folder_probe probe, run_cause* cause) {
    const dos::hold_answer got = probe == folder_probe::try_new_file ? dos::hold_against_others(st->fp)
                                 : dos::others_open(st->read_id, st->cause_name, sizeof st->cause_name)
                                     ? dos::hold_answer::open_elsewhere
                                     : dos::hold_answer::cannot_tell;
    st->held = got == dos::hold_answer::held;
    if (got != dos::hold_answer::open_elsewhere) return true;
    char who[64] = "";
    if (dos::others_open(st->read_id, who, sizeof who)) {
        std::snprintf(st->cause_name, sizeof st->cause_name, " (%s)", who);
    } else {
        st->cause_name[0] = '\0';
    }
    dos::release_hold();
    dos::fclose(st->fp);
    st->fp = nullptr;
    return stop(cause, run_cause::diary_in_use);
}

bool check_diary(run_start* st, const recovery_leaves& left, folder_probe probe, run_cause* cause) {
    // Without a journal, a temporary diary is what a run left that had
    // finished its archives but not replaced the diary: it may hold the only
    // copy of the kept lines, and the archives already hold the rest. Never
    // touch it, and archive nothing twice.
    if (left.temp == temp_diary_found::left) return stop(cause, run_cause::temp_left);

    // Only a regular file is a diary; a pipe or a device would hold the run.
    dos::file_id id;
    dos::identify(st->diary, &id);
    if (id.kind != dos::file_kind::missing && id.kind != dos::file_kind::regular)
        return stop(cause, run_cause::not_accessible);
    std::int64_t dry_size = -1;
    file_size_answer sized = file_size_of(left.head, &dry_size);
    if (sized == file_size_answer::size && left.tail != nullptr) {
        std::int64_t whole = -1;
        sized = file_size_of(left.tail, &whole);
        if (sized == file_size_answer::size && whole < left.tail_from) return stop(cause, run_cause::not_accessible);
        dry_size += whole - left.tail_from;
    }
    if (sized == file_size_answer::fstat_failed) return stop(cause, run_cause::fstat_failed);
    if (sized == file_size_answer::not_readable) return stop(cause, run_cause::not_accessible);
    std::uint64_t free_space = 0;
    if (!drive_free_bytes(1, &free_space)) return stop(cause, run_cause::getdfree_failed);
    free_space += left.freed;
    if (static_cast<std::uint64_t>(dry_size) >= free_space) return stop(cause, run_cause::no_room);

    get_date();
    st->fp = dos::fopen(left.head, "r");
    if (st->fp == nullptr) return stop(cause, run_cause::cannot_open_diary);
    const bool read = dos::fidentify(st->fp, &st->read_id) == 0;
    if (read) dos::flimit(st->fp, st->read_id.size);
    run_cause found = run_cause::cant_replace;
    if (!read) {
        found = run_cause::cant_read_diary;
    } else if (can_replace(st->diary, left.replace.value_or(st->read_id), probe)) {
        return hold_diary(st, probe, cause);
    } else if (left.second_name_removed) {
        // The name the recovery deleted may still be counted for a while:
        // the file system is asked again, as the diary is then, until it
        // counts one name or the while is over.
        for (int waited = 0; waited < settle_seconds; ++waited) {
            dos::sleep(1);
            if (dos::fidentify(st->fp, &st->read_id) != 0) {
                found = run_cause::cant_read_diary;
                break;
            }
            dos::flimit(st->fp, st->read_id.size);
            if (st->read_id.links == 1) {
                if (can_replace(st->diary, st->read_id, probe)) return hold_diary(st, probe, cause);
                break;
            }
        }
    }
    dos::fclose(st->fp);
    st->fp = nullptr;
    return stop(cause, found);
}
