// The one map of a run on the disk: the steps a run takes, every state a
// stopped run can leave its files in, and what the next run does with each,
// with the function that carries it out. The run (vantel.cpp) and the
// preview (preview.cpp) both start from plan_recovery's answer.
//
// Drive A: is removable and shared, and not trusted: what decides is on the
// diary's side, in the run's record beside the diary's file, which only the
// diary's owner can write and nobody else can read. The files' names are in
// run_files.h.
//
// THE STEPS OF A RUN, in this order on the disk, waiting for the disk only
// where a later step needs an earlier one there first (flushes issued
// together are one wait):
//
//   0. take_locks (start_checks.cpp): drive A:, the diary's folder and the
//      folder of the diary's file; plan_recovery, carry_out (below); then
//      check_diary (start_checks.cpp) opens the diary.
//   1. make_journal_and_record (journal.cpp), at the split's first note,
//      before its first write: a:VANTEL.JNL with its first line, "vantel
//      journal 2 <id>", and VANTEL.RCD with the run's record (the id, a key,
//      drive A:'s identity, the device and inode of the diary's file as
//      opened); both on the disk, A:'s folder with them, in one wait; then
//      the draft renamed over VANTEL.RUN and the folder forced.
//   2. note_all_or_fail (journal.cpp), called by split_diary (split_diary.cpp):
//      the diary is read once; what its pieces give is held back, up to a
//      bound; the files it is bound for get their undo records in the
//      journal together, each signed with the key, in one write, and the
//      same records in the run's record (appended in place, with the sum of
//      each archive's last bytes before the run's first and the run's first
//      bytes: what tells the floppy when the journal is gone), both flushed
//      in one wait, before any of the files is first written: an archive's
//      length, or -1 for a file the run creates (an archive, VANTEL.NEW).
//   3. split_diary: the archives grow; VANTEL.NEW receives the lines that
//      stay, its checksum taken as it is written. At the end of the read,
//      data after the diary's end mark undoes the run. Then the diary is
//      looked at (still the file read, unchanged: purge_diary, vantel.cpp).
//   4. commit_run (commit.cpp): the record, rewritten as VANTEL.RCD with the
//      diary as read and VANTEL.NEW as made (device, inode, size, checksum),
//      goes to the disk with every archive written, VANTEL.NEW and both
//      folders, in one wait; the diary's file gets a second name, VANTEL.OLD;
//      VANTEL.RCD is renamed over VANTEL.RUN; the folder forced, which puts
//      the second name and the commit on the disk together. (A file system
//      without hard links, FAT, takes no second name: the run goes on
//      without VANTEL.OLD, and nothing is carried.)
//   5. replace_diary (replacement.cpp), its last look: the diary's name and
//      VANTEL.OLD still give the file read, unchanged. If not,
//      take_back_commit (commit.cpp): the record rewritten as not committed,
//      VANTEL.OLD deleted, the run undone.
//   6. put_in_place (replacement.cpp): VANTEL.NEW renamed over the diary's
//      file. The old file lives on as VANTEL.OLD: what the diary application
//      wrote to it after the last look, through a handle or by its name, is
//      there.
//   7. settle_old_diary (replacement.cpp), the carry: while VANTEL.OLD is
//      longer than what is in the new diary and begins with the bytes read,
//      the record is rewritten with "carry <the new diary's size> <from>
//      <to>", then those bytes of VANTEL.OLD are appended to the new diary.
//      A change of the old diary other than an append leaves it as it is,
//      kept for the user (keep_old_diary), and the run ends on it.
//   8. delete_leftovers (replacement.cpp): VANTEL.OLD, a:VANTEL.JNL (and an
//      a:ndiary.tmp of an older version's run that its journal names)
//      deleted, both folders forced in one wait, checked; then VANTEL.RUN
//      deleted and its folder forced.
//
// A failure from step 1 to the commit undoes the run (undo_run, journal.cpp,
// as the failure path of run_end.cpp takes it); after it, the next run
// finishes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/finish.h"
#include "driver/journal.h"
#include "driver/run_end.h"
#include "driver/run_record.h"
#include "driver/run_state.h"

// THE STATES A STOPPED RUN LEAVES, one row each: what stands beside the
// diary and on drive A:, and what the next run does, before anything else.
// VANTEL.OLD is the run's own when it begins with the bytes that the record
// says the run read, or is the very file this process read (old_diary.h).
// The rows are tried in this order; the first that fits is the plan.
enum class recovery_row {
    // Nothing of a stopped run: the run goes on.
    nothing,        // no record, no journal, no VANTEL.RCD
    stray_draft,    // no record, no journal, VANTEL.RCD: a first record that
                    // a stop kept from its place; deleted (remove_run_record)
    empty_journal,  // no record, a journal of its first line alone (or a part
                    // of it); deleted, with a VANTEL.RCD beside the diary if
                    // one stands (delete_empty_journal, recovery.cpp)

    // A stopped run, put in order first; then the run goes on.
    undo,    // a record not committed; its journal (the same id, every record
             // signed and sound); VANTEL.OLD the run's own or none: every
             // archive cut back, what the run created deleted, VANTEL.OLD
             // too (journal_undo, journal.cpp)
    undo_from_record,  // a record not committed that keeps the journal's
             // records (notes), no journal, and the floppy's files as the
             // notes describe them (notes_vouch_floppy): the same undo, by
             // the notes
    finish,  // a record committed; VANTEL.OLD the run's own or none; the
             // diary and VANTEL.NEW as plan_finish finds them: VANTEL.NEW
             // renamed over the diary (VANTEL.OLD made again first, if the
             // diary is the file read and it is gone; an editor's copy gets
             // its appended entries first); or, once it is in place, the
             // carry from VANTEL.OLD (what a carry line says was begun,
             // finished as the new diary's bytes tell); then the deletions
             // (finish_stopped_run, finish.cpp)

    // Refused: nothing is touched, and the run ends with the row's cause.
    // (The refusals come last, from this one on: refuses.)
    not_owners,         // VANTEL.RUN, VANTEL.RCD, VANTEL.NEW or VANTEL.OLD a
                        // regular file that is not the diary's owner's (nor
                        // root's), or a record or draft that others may read:
                        // another account may have put it there
    record_unreadable,  // a record that cannot be read, or is not whole
    old_left,           // no record, VANTEL.OLD: the old text kept after a
                        // change that was no append, or someone's file
    journal_not_ours,   // no record and any other journal; or a record not
                        // committed and a journal of another id
    floppy_missing,     // any record, and another drive A: in the drive
    old_not_ours,       // any record, and a VANTEL.OLD not the run's own
    journal_missing,    // a record not committed, no journal, and notes
                        // that do not tell the floppy in the drive as the
                        // run's (or none, in an earlier version's record):
                        // only another hand takes a journal away
    journal_refused,    // a record not committed, its journal's id, and a
                        // record unsigned or unsound (cant_undo_earlier)
    old_written,        // a record not committed, and a VANTEL.OLD of the
                        // run's that is no longer the diary's file and holds
                        // more than the bytes read: written to through a
                        // handle after an editor saved the diary anew; the
                        // undo would delete it (old_left's message)
    finish_refused,     // a record committed, and a diary or VANTEL.NEW that
                        // plan_finish cannot finish from (its cause)
};

// And after the row, whatever it was: an a:ndiary.tmp, left by an older
// version, that stands with no journal to name it is refused by
// check_diary's first check (temp_left): it may hold the only copy of the
// lines that were to stay.

// The plan: the row that fits, with what plan_recovery found.
struct recovery_plan {
    recovery_row row = recovery_row::nothing;
    run_record record;     // the stopped run's record, for every row that has one
    run_cause cause = run_cause::locked;  // a refusal's cause, and the name it concerns
    char cause_name[beside_path_size] = "";
    std::vector<journal_record> records;  // undo: the journal's records, as written
    finish_plan finish;                   // finish (and finish_refused: its names)
    bool old_is_second_name = false;      // VANTEL.OLD and the diary's name gave one file
};

// True for the rows that refuse: the plan's cause and cause_name say why.
bool refuses(recovery_row row);

// True for the rows that undo a stopped run (by its journal, or by its record).
bool undoes(recovery_row row);

// Reads, and changes nothing, what a stopped run left beside the diary's
// file `diary` and on drive A:, and gives the row that fits, in `plan`.
void plan_recovery(const char* diary, recovery_plan* plan);

// Carries out the plan's row for the run: what it says is done, or the run
// ends through its failure path with the row's cause (a refusal) or the
// cause met on the way.
void carry_out(run_state& rs, const char* diary, const recovery_plan& plan);

// The diary's checks after the recovery: where the diary's bytes come from,
// as the run will read them, `head` from its start, then, when `tail` is
// set, the file `tail` from the raw offset `tail_from` on; whether an
// a:ndiary.tmp stands with no journal; the bytes that the recovery frees on
// drive A:; and the file that the run will replace (none: the file it
// opens).
enum class temp_diary_found { none, left };
struct recovery_leaves {
    const char* head = nullptr;
    const char* tail = nullptr;
    std::int64_t tail_from = 0;
    temp_diary_found temp = temp_diary_found::none;
    std::uint64_t freed = 0;
    std::optional<dos::file_id> replace;
    // Drive A: as the undo of the plan would leave it: each file its journal
    // names, at the length of its first record, by upper-case name.
    std::map<std::string, journal_record> undone_to;
    char tail_name[beside_path_size] = "";  // what `tail` points to, when it is VANTEL.OLD
    // The recovery deleted VANTEL.OLD, a second name of the diary's file: a
    // file system that keeps a file's attributes for a while (FUSE's
    // default is a second) may count that name still.
    bool second_name_removed = false;
};

// What the run finds once the plan is carried out: read from the disk as it
// is now.
void leaves_after_recovery(const char* diary, const recovery_plan& plan, recovery_leaves* out);

// What carrying out the plan (one that does not refuse) would leave, worked
// out without changing anything, for the preview.
void leaves_of_plan(const char* diary, const recovery_plan& plan, recovery_leaves* out);
