// The journal of what a run is about to write on drive A:, so that the run
// can be undone: by itself when it fails, or by the next run when it was
// stopped before it replaced the diary.
#pragma once

#include <cstdint>

enum class journal_result { ok, cant_open, cant_write, not_plain };

// Records, on the disk, the present length of `dos_name` (or that it does not
// exist) before the run first writes to it, and how many end marks (0x1A) of
// that length the run will take off and put back. Creates the journal on
// first use. A name that is a link, a folder or a device is not recorded
// (not_plain): the run never writes through one.
journal_result journal_note(const char* dos_name, int marks);

// Records `dos_name` as journal_note does, the run being journaled from
// then on; when that fails, ends the run through its failure path.
void note_or_fail(const char* dos_name, int marks);

// True when a journal stands on drive A:.
bool journal_exists();

// One undo record: the file had `length` bytes (-1: it did not exist), the
// last `marks` of them end marks.
struct journal_record {
    std::int64_t length = -1;
    int marks = 0;
    const char* name = nullptr;
};

// Reads the journal from its last record to its first, giving each to
// `visit`; a record that is cut short (the last one, by a kill) was never
// acted on and is passed over. False, at once, for a record that is not this
// program's or one that `visit` refuses, or when the journal cannot be read.
bool read_journal(bool (*visit)(const journal_record& rec, void* ctx), void* ctx);

// True when the undo can act on the file a record names: a regular file, or
// none (a link, a folder or a device is never acted on; nor a file that
// cannot be looked at).
bool can_undo(const journal_record& rec);

// Cuts every file named in the journal back to the bytes it had before the
// run, end marks included, removes those that the run created, then deletes
// the journal; records are undone from the last to the first. Acts only on
// regular files at the root of drive A: and on the new diary, never through
// a link. True when there was nothing to undo or everything was undone;
// otherwise the journal stays, for a later run to try again.
bool journal_undo();

// Undoes this run's writes as journal_undo does, and says so when it cannot.
void undo_run();
