// The start of a run, shared by the run and the preview: the locks, what an
// earlier run left, and the checks of the diary, each ending in the one
// cause that stops the run, or in what the run needs to go on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/replacement.h"
#include "driver/run_end.h"
#include "driver/run_record.h"
#include "platform/dos.h"

// What a run stopped earlier left on the disk.
enum class earlier_run {
    none,
    empty_journal,  // a journal of no record and no run's record: nothing to undo
    midway,     // its record and its journal: it is undone first
    committed,  // its committed record: it is finished first
};

// Where the diary's bytes come from, as the run will read them: `head` from
// its start, then, when `tail` is set, the file `tail` from the raw offset
// `tail_from` on. A run reads the diary alone; a preview of a stopped,
// committed run reads the new diary that the finish would put in place,
// then the entries appended to the diary since.
struct diary_source {
    const char* head = nullptr;
    const char* tail = nullptr;
    std::int64_t tail_from = 0;
};

struct run_start {
    char diary[300] = "";      // the DOS path of the diary's file ("@:" when linked)
    char cause_name[320] = ""; // the name the stopping cause concerns, if any
    earlier_run earlier = earlier_run::none;
    run_record record;         // the earlier run's record, unless earlier is none
    dos::stream* fp = nullptr; // the diary's head, open for reading
    dos::file_id read_id;      // the diary's file as opened
};

// Takes the locks that keep other runs off drive A: and the diary's
// folders, finds the diary's file and reads what an earlier run left: its
// record beside the diary decides, and a journal on drive A: counts only
// when that record names it. A folder whose file system takes no locks is
// said to, and the run goes on. False, with the cause, when a lock is taken
// or cannot be taken, the record cannot be read, a journal stands that no
// run of this diary vouches for, or the drive A: of a stopped run is not in
// the drive. A `preview` creates nothing to test the locks (test_lock).
bool find_earlier_run(run_start* st, bool preview, run_cause* cause);

// True when the diary's file can be replaced: it is not read-only, has no
// second name, its owner can be kept, and its folder takes a new file (tried
// with a probe of a free name only when `probe` is set).
bool can_replace(const char* diary, const dos::file_id& id, bool probe);

// The checks of the diary, in the run's order: no temporary diary left
// (`temp_left`), a regular file, smaller than the free space on drive A:
// (plus `freed` bytes that the run frees there first), opened for reading,
// replaceable. Stamps the current month and opens the source's head into
// st->fp, which reads no more than the head's length as it was opened (what
// follows its end mark is for the reader to look at, with fbytes, at the
// end of its one read). `replace_id` is the file that the run will replace,
// or null for the file opened. False, with the cause (st->fp closed), when
// the run stops.
bool check_diary(run_start* st, const diary_source& src, bool temp_left, std::uint64_t freed,
                 const dos::file_id* replace_id, bool probe, run_cause* cause);
