// The old diary kept beside the diary's file, told by the bytes it begins with.
#include "driver/old_diary.h"

#include "driver/replacement.h"
#include "driver/run_files.h"

// Tells whether the file at the old diary's name is the one a run read, and deletes it only then.
// The removal asks the lookup first and acts on its verdict, so a path that does not fit counts as
// foreign and nothing is touched.
bool old_diary_path(const char* diary, char* out, std::size_t size) {
    return beside_diary(diary, old_diary_name, out, size);
}

old_diary find_old_diary(const run_record* rec, const char* diary, dos::file_id* found) {
    char path[beside_path_size];
    dos::file_id id;
    if (!old_diary_path(diary, path, sizeof path)) return old_diary::foreign;
    dos::identify(path, &id);
    if (found != nullptr) *found = id;
    if (id.kind == dos::file_kind::missing) return old_diary::none;
    if (rec == nullptr || rec->read.kind != dos::file_kind::regular || id.kind != dos::file_kind::regular)
        return old_diary::foreign;
    // The run's own numbers, read in this process, name the file; a stored
    // record's are a mount's and tell nothing past a remount, a reboot or a
    // restore: there the bytes read decide, and the numbers only where the
    // record holds nothing else (one made before the split's end, or an
    // earlier version's), and only in the boot and the mount they were
    // read in.
    bool runs = id.device == rec->read.device && id.inode == rec->read.inode &&
                (rec->numbers == numbers_from::this_process || rec->c_numbers_hold);
    if (rec->numbers == numbers_from::stored && rec->has_read_sum) runs = holds_read_bytes(*rec, path, id);
    return runs ? old_diary::runs : old_diary::foreign;
}

int remove_old_diary(const run_record& rec, const char* diary, deletion_flush flush) {
    char path[beside_path_size];
    switch (find_old_diary(&rec, diary)) {
        case old_diary::none:
            return 0;
        case old_diary::runs:
            if (!old_diary_path(diary, path, sizeof path) || dos::unlink(path) != 0) return -1;
            return flush == deletion_flush::now ? dos::sync_folder(path) : 0;
        case old_diary::foreign:
            break;
    }
    return -1;
}
