// The run's record on the diary's side: a file beside the diary's file that
// only the diary's owner can write, made durable before the run writes
// anything on drive A:. It names the run (an id, which the journal on A:
// repeats), holds the key that vouches for each of the journal's records,
// and A:'s identity; the commit adds what finishing the run needs. What is
// found on drive A: is obeyed only where this record vouches for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/keyed_sum.h"
#include "driver/run_files.h"
#include "platform/dos.h"

// Where a record's device and inode numbers were read. Numbers belong to one
// mount of a disk, not to a file: a remount, a reboot or a restore gives
// the same file others, and another file the same. Only numbers that this
// process read are compared as numbers; those of a record read back from the
// disk are hints, and the files are judged by their bytes.
enum class numbers_from { this_process, stored };

// What the journal says of one file, kept in the record too, with what
// tells the run's own floppy when the journal has been taken off it: the
// checksum (under the run's key) of the last bytes before the run's first
// byte, and the first bytes the run writes there, as the file shows them.
struct record_note {
    long seq = 0;
    std::int64_t length = -1;  // as the journal's record: -1, a file the run creates
    int marks = 0;
    std::string name;
    std::int64_t tail_len = 0;   // how many bytes before length - marks the sum covers
    std::uint64_t tail_sum = 0;
    std::string head;            // up to note_head_size bytes, from length - marks on
};

// The longest host path of drive A:'s folder that a record keeps.
inline constexpr std::size_t record_path_size = 256;

// The most bytes of an archive that a note's checks cover on each side.
inline constexpr std::size_t note_tail_size = 512;
inline constexpr std::size_t note_head_size = 32;

struct run_record {
    char id[run_id_digits + 1] = "";
    run_key key;       // never leaves the diary's side
    std::uint64_t a_device = 0;  // drive A:'s folder (a hint: see numbers_from)
    std::uint64_t a_inode = 0;
    // Where A:'s numbers were read, and where those of the files beside the
    // diary (old, read, made) were: kept as they were by every rewrite of
    // the record. Stored numbers are compared only where they still hold
    // (the same boot, the same mount: a_numbers_hold, c_numbers_hold, set as
    // the record is read), and even then only as hints.
    dos::number_origin a_origin;
    dos::number_origin c_origin;
    bool a_numbers_hold = true;
    bool c_numbers_hold = true;
    // A:'s file system's lasting identity, and A:'s folder as the host
    // resolved it; empty where not known.
    char a_volume[64] = "";
    char a_path[record_path_size] = "";
    // The diary's file as the run read it. Its device and inode are named
    // from the record's first version on ("old"); its size and the checksum
    // of its bytes from the commit on, and in a commit taken back ("read").
    // Kind missing in a record that names no such file.
    dos::file_id read;
    bool has_read_sum = false;  // read_sum and read.size are the bytes read
    bool committed = false;
    numbers_from numbers = numbers_from::stored;  // never written
    // Set by the commit:
    char diary[diary_path_size] = "";  // the DOS path of the diary's file
    dos::content_sum read_sum;   // the checksum of the bytes read
    dos::file_id made;           // the new diary, VANTEL.NEW, as written
    dos::content_sum made_sum;
    // The form of both sums: XXH3-128 in every record this version writes;
    // the 64-bit sum of an earlier version's record, read back.
    dos::sum_form sums = dos::sum_form::xxh3;
    // A carry under way, after the replacement: VANTEL.OLD's bytes from
    // carry_from to carry_to are being appended to the new diary, which had
    // carry_at bytes before.
    bool carrying = false;
    std::int64_t carry_at = 0;
    std::int64_t carry_from = 0;
    std::int64_t carry_to = 0;
    // The journal's records, kept in the record as they were made durable,
    // with them: what undoing the run needs when the journal is gone. A
    // record of an earlier version keeps none (keeps_notes false).
    bool keeps_notes = true;
    std::vector<record_note> notes;
};

// Writes into `out` the DOS path of the file `name` beside the diary's file
// `diary`. False when it does not fit `size`.
bool beside_diary(const char* diary, const char* name, char* out, std::size_t size);

// What drive A:'s folder now is to the one the record names.
enum class drive_a_match {
    same,     // its numbers, where they still hold, are the record's
    other,    // another file system (their lasting identities differ), or,
              // where the numbers hold, other numbers; or, where neither
              // tells, another host folder
    unknown,  // nothing tells
};
drive_a_match same_drive_a(const run_record& rec);

// A new record for the diary's file `diary`: a fresh id and key, and drive
// A:'s identity, with where its numbers and the diary's side's hold. False
// when either cannot be had.
bool new_run_record(run_record* rec, const char* diary);

// Appends `n` notes to the run's record, the file `record_path`, in place,
// and gives in `id` the file it wrote, for the caller's flush (the
// journal's lines and the notes reach the disk in one wait). 0, or -1.
int append_record_notes(const char* record_path, const record_note* notes, std::size_t n, dos::file_id* id);

// Where a record put in the run's record's place is.
enum class record_placed {
    on_disk,     // in place, and on the disk
    not_placed,  // it never took the record's place (the run can still be undone)
    not_forced,  // in place, but the folder could not be forced to the disk
};

// Puts the record `rec` (a new one, or one committed) in the place of the
// run's record in one step, durably. The same as write_record_draft, then
// place_record_draft.
record_placed commit_run_record(const char* diary, const run_record& rec);

// Whether write_record_draft flushes the draft, or leaves that to its caller
// (who flushes it with other files in one wait).
enum class record_flush { now, by_caller };

// Writes `rec` whole as the record's draft beside the diary's file. 0, or -1.
int write_record_draft(const char* diary, const run_record& rec, record_flush flush = record_flush::now);

// Renames the draft over the run's record in one step, then forces the
// folder.
record_placed place_record_draft(const char* diary);

// What stands at the run's record's name beside the diary's file.
enum class record_found {
    none,        // nothing
    read,        // a record, read into `rec`
    unreadable,  // one that cannot be read or is not whole
};
record_found read_run_record(const char* diary, run_record* rec);

// A record not committed, read back, names no bytes read; the commit's
// draft, when a stop kept it from its place, does: it is written, and on the
// disk, before VANTEL.OLD is made. Its size and checksum of the bytes read
// are put in `rec` when the draft is one of `rec`'s run (its id and key).
// True when they were.
bool read_sum_from_draft(const char* diary, run_record* rec);

// True when a draft of a record stands beside the diary's file: one that a
// stop kept from taking the record's place.
bool record_draft_left(const char* diary);

// Deletes the record and its draft, durably. 0, or -1. A draft alone (a
// stop before it took the record's place) is deleted too.
int remove_run_record(const char* diary);
