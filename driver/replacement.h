// The diary's replacement by the new diary beside it, the carry of what was
// written to the old diary meanwhile, and the deletion of the run's own
// files after it: by the run itself (replace_diary), and by the next run
// when it finishes a run stopped after its commit (finish.h). Steps 5 to 8
// of recovery.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run_end.h"
#include "driver/run_record.h"
#include "driver/run_state.h"
#include "platform/dos.h"

// Writes into `out` the DOS path of the new diary beside the diary's file
// `diary`. False when it does not fit `size`.
bool new_diary_path(const char* diary, char* out, std::size_t size);

// The DOS paths of the run's record and of the old diary beside `diary`;
// both fit wherever the diary's name does.
struct beside_names {
    char record[beside_path_size] = "";
    char old[beside_path_size] = "";
    explicit beside_names(const char* diary);
};

// True when both are regular files of the same device and inode.
bool same_inode(const dos::file_id& a, const dos::file_id& b);

// True when the first `size` bytes of `name` sum to `sum`, in the form
// `form`.
bool starts_with(const char* name, std::int64_t size, const dos::content_sum& sum,
                 dos::sum_form form = dos::sum_form::xxh3);

// Whether the file `name`, as `id` found it, begins with the bytes that the
// run of `rec` read (the old diary's), or with those it made (the new
// diary's): its size and the checksum of those bytes, never its device or
// inode, which a remount, a reboot or a restore changes. A record that
// names no bytes read (one not committed, but for a commit taken back)
// tells nothing: false.
bool holds_read_bytes(const run_record& rec, const char* name, const dos::file_id& id);
bool holds_made_bytes(const run_record& rec, const char* name, const dos::file_id& id);

// True when the file at the diary's name, as `now` found it, is the new diary
// that the run of `rec` made: its very file, where this process read the
// record's numbers; else a file that begins with its bytes.
bool new_diary_stands(const run_record& rec, const char* diary, const dos::file_id& now);

// True when the run of `rec` made the very bytes it read (nothing was
// archived from the diary's file): then no file's bytes tell the two apart.
bool made_is_read(const run_record& rec);

// Where the old diary's bytes that are not in the new diary yet start: the
// end of those read, or, after a carry that a stop cut short, where its
// record and the new diary's bytes show that it got to. False when they do
// not tell (the new diary is not at the diary's name, or is not the one the
// carry left: edited since, or written to by another hand meanwhile).
bool carry_start(const run_record& rec, const char* diary, const char* old, std::int64_t* from);

// Whether the old diary kept as VANTEL.OLD was given its second name at the
// commit (a file system without hard links gives none).
enum class old_name { kept, none };

// The run's own replacement of the diary's file `diary` by the new diary
// `new_diary`, after the commit of `rec`. A last look first: the diary's
// name must still give the file read, unchanged, and VANTEL.OLD (when
// kept) be that file; otherwise the commit is taken back, on the disk, and
// the run undone (take_back_commit). Then the rename; then whatever was
// appended to the old file since that look (through a handle the diary
// application held, or by its name before the rename) is carried to the
// end of the new diary, and the leftovers are deleted. A failure ends the
// run, the next run finishing it.
void replace_diary(run_state& rs, const run_record& rec, const char* new_diary, const char* diary, old_name kept);

// The rename of the new diary over the diary's file (step 6). It reaches
// the disk with the next flush of the diary's folder: a carry's record, or
// the deletion of the leftovers, before the run's record goes.
void put_in_place(run_state& rs, const char* new_diary, const char* diary);

// Whether settle_old_diary may carry what was appended to the old diary.
enum class carry_rule {
    may_carry,        // the new diary is the one the run made
    keep_any_change,  // the new diary has the old one's appended bytes from
                      // another copy already (an editor's): any change of
                      // the old one is kept for the user
};

// Step 7, after the replacement: carries to the new diary what was appended
// to the old one after the run's last look at it, then deletes the old
// diary. Each carry is named in the record, on the disk, before its first
// byte, so that a stop midway is taken up where it was cut, never carried
// twice; and the old diary is looked at again after each, until nothing
// more came.
//
// `held`, where the run holds the new diary (replace_diary), is the stream
// every carry appends through. Another program that opens the diary
// meanwhile waits until the carry under way is done; the hold then goes,
// and what is still to carry is the next run's: that program may have read
// the diary and save it back whole (the run ends with status 75).
struct held_new_diary {
    dos::stream* fp = nullptr;
    bool let_go = false;  // let go once another program opened it
};
void settle_old_diary(run_state& rs, run_record& rec, const char* diary, carry_rule rule,
                      held_new_diary* held = nullptr);

// Step 8: deletes the leftovers on drive A: (those of this run alone) and
// then the run's record, once the diary is replaced and the old diary
// settled.
void delete_leftovers(const run_record& rec, const char* diary);
