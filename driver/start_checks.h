// The start of a run, shared by the run and the preview: the locks, and the
// checks of the diary once the recovery of recovery.h is carried out, each
// ending in the one cause that stops the run, or in what the run needs to go
// on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/recovery.h"
#include "driver/run_end.h"
#include "platform/dos.h"

// Room for a host folder's path, as the folder check names it.
inline constexpr std::size_t host_name_size = 4200;

struct run_start {
    char diary[diary_path_size] = "";         // the DOS path of the diary's file ("@:" when linked)
    char cause_name[host_name_size] = "";    // the name the stopping cause concerns, if any
    dos::stream* fp = nullptr;               // the diary's head, open for reading
    dos::file_id read_id;                    // the diary's file as opened
    bool held = false;                       // held against other programs (a lease)
};

// How take_locks goes about the locks.
enum class lock_how {
    take,  // a run: each lock taken and held to the end
    test,  // a preview: each tested, creating nothing (dos::test_lock), and
           // the file a run would hold it through named
};

// Takes the locks that keep other runs off drive A: and the diary's
// folders, and finds the diary's file, into st->diary. A folder whose file
// system takes no locks is said to, and the run goes on. False, with the
// cause (and st->cause_name), when a lock is taken or cannot be taken.
bool take_locks(run_start* st, lock_how how, run_cause* cause);

// The folders beside the diary, where a run finds its own files: the
// diary's folder and, for a linked diary, the folder of its file, and the
// folders on their way. False, with the cause (folder_open) and the folder
// in st->cause_name, written as a shell word, when an account other than
// the diary's owner (the folder's, with no diary there) and root can
// change what the names there stand for: it could plant a record that a
// run obeys, or put another folder in the place of one.
bool check_folders(run_start* st, run_cause* cause);

// Whether can_replace tries the diary's folder with a new file.
enum class folder_probe {
    try_new_file,  // a probe of a free name, made and deleted
    look_only,     // as far as can be told without one (a preview)
};

// True when the diary's file can be replaced: it is not read-only, has no
// second name, its owner can be kept, and its folder takes a new file.
bool can_replace(const char* diary, const dos::file_id& id, folder_probe probe);

// The checks of the diary, in the run's order, on what the recovery leaves
// (`left`): no temporary diary left, a regular file, smaller than the free
// space on drive A: (plus the bytes that the recovery frees there first),
// opened for reading, replaceable. Stamps the current month and opens the
// head of the diary's bytes into st->fp, which reads no more than the
// head's length as it was opened (what follows its end mark is for the
// reader to look at, with fbytes, at the end of its one read). False, with
// the cause (st->fp closed), when the run stops.
bool check_diary(run_start* st, const recovery_leaves& left, folder_probe probe, run_cause* cause);
