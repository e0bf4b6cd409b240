// The journal of what a run is about to write on drive A:, so that the run
// can be undone: by itself when it fails, or by the next run when it was
// stopped before its commit. Drive A: is not trusted: a journal is obeyed
// only when the run's record on the diary's side vouches for it (the same
// run id, and every record signed with the record's key), and only for the
// run's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/run_record.h"
#include "driver/run_state.h"

// Sets the journal's owner in `rs`: the diary's file `diary` whose run this
// is, the permission bits of the journal it creates, and the diary's file as
// the run opened it (which the record names from its first version on).
// Before the first note.
void journal_for(run_state& rs, const char* diary, dos::file_mode new_files = dos::default_file_mode,
                 const dos::file_id* read = nullptr);

// Step 1 of a run: makes the journal with its first line, then the run's
// record beside the diary's file, each on the disk before the journal's
// first record (a journal of no record names nothing to undo, and a record
// never stands without its journal). From here on the run is journaled, and
// a failure undoes it. The split takes it at its first note.
void make_journal_and_record(run_state& rs);

// One file for note_all_or_fail: its name, the end marks of its length
// that the run takes off and puts back, and the first bytes the run will
// write to it (as it holds them, before the line ends are made CR LF),
// after a line end when `line_end_first`.
struct file_note {
    const char* name = nullptr;
    int marks = 0;
    const char* first = nullptr;
    std::size_t first_len = 0;
    bool line_end_first = false;
};

// Records, on the disk, the present length of each of `n` files (or that it
// does not exist) before the run first writes to it, and how many end marks
// (0x1A) of that length the run will take off and put back: one write to
// the journal, one to the run's record (with what tells the file there
// when the journal is gone: record_note), and one flush for them all. The first call makes the run's
// record beside the diary's file and the journal. From then on the run is
// journaled; a failure ends the run through its failure path. A name that
// is a link, a folder or a device is not recorded: the run never writes
// through one.
void note_all_or_fail(run_state& rs, const file_note* notes, std::size_t n);

// The id that the journal on drive A: names in its first line; false when
// there is no journal, or it is not one of this program's.
bool journal_id(char* id, std::size_t size);

// True when a journal stands on drive A:.
bool journal_exists();

// One undo record: the file had `length` bytes (-1: it did not exist), the
// last `marks` of them end marks.
struct journal_record {
    std::int64_t length = -1;
    int marks = 0;
    std::string name;
};

// Reads every record of the journal that `rec` vouches for, from the last to
// the first, giving each to `visit`; the diary's file is `diary`. False, and
// `visit` is given nothing, when any record is not signed with the record's
// key, names a file that is not one of the run's own, or names one the undo
// could not act on; or when the journal cannot be read. A last record that
// is not whole was never acted on and is passed over.
bool read_journal(const run_record& rec, const char* diary, bool (*visit)(const journal_record& r, void* ctx),
                  void* ctx);

// The journal's records that `rec` vouches for, in the order written, as
// read_journal checks them. False, and `records` left empty, when the
// journal is not to be obeyed.
bool vouched_records(const run_record& rec, const char* diary, std::vector<journal_record>* records);

// Cuts every file named in the journal back to the bytes it had before the
// run, end marks included, removes those that the run created and the old
// diary it kept (VANTEL.OLD, when the record names it), then deletes the
// journal and the run's record; records are undone from the last to the
// first, and only once every one of them was found sound and nothing but
// the run's own stands at VANTEL.OLD. True when everything was undone;
// otherwise nothing was changed, or (after a failed write) the journal
// stays for a later run to try again.
bool journal_undo(const run_record& rec, const char* diary);

// Where an undo's records come from: the journal on drive A:, or, when it
// is gone, the notes that the run's record keeps of it.
enum class undo_from { journal, record };

// journal_undo, with the journal's records read already (vouched_records),
// or the record's (notes_vouch_floppy): with the record's, no journal is
// looked for or deleted.
bool journal_undo(const run_record& rec, const char* diary, const std::vector<journal_record>& records,
                  undo_from from = undo_from::journal);

// When the journal of a run stopped before its commit is gone: whether the
// floppy in the drive is the run's by what its files hold, as the record's
// notes describe them. Each file the run noted on drive A: is missing only
// if the run was to create it; one that stands has, before the run's first
// byte, the bytes whose sum the note keeps, and from there on the run's
// first bytes (or as many of them as a stop let through), or is as it was
// before the run; at least one stands. Every note must also be one the undo
// can act on, as read_journal checks them. True, with the records in the
// order written in `records`, when the undo may go by them.
bool notes_vouch_floppy(const run_record& rec, const char* diary, std::vector<journal_record>* records);

// True when the journal holds its first line alone: it names nothing.
bool journal_is_empty();

// Undoes the writes of the run `rs` as journal_undo does, and says so when
// it cannot; nothing unless the run is journaled.
void undo_run(run_state& rs);

// Deletes the journal and the run's record, keeping what the run wrote, and
// ends the journaled phase: for a caller that runs the split alone.
void forget_journal(run_state& rs);
