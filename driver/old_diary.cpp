// The old diary kept beside the diary's file, told by its identity.
#include "driver/old_diary.h"

#include "driver/run_files.h"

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
    const bool runs = rec != nullptr && rec->read.kind == dos::file_kind::regular &&
                      id.kind == dos::file_kind::regular && id.device == rec->read.device &&
                      id.inode == rec->read.inode;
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
