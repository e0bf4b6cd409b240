// Whose files a run may act on.
#include "driver/owners.h"

#include <cstdint>
#include <initializer_list>

#include "driver/run_files.h"
#include "driver/run_record.h"

bool beside_files_are_owners(const char* diary, char* name, std::size_t size) {
    // The diary's owner; with no diary there, its folder's. A record may be
    // as open as the diary itself, no more: a file system that keeps no
    // permission bits (FAT, a share) shows every file alike.
    dos::file_id found;
    dos::identify(diary, &found);
    std::uint32_t owner = 0;
    std::uint32_t open_as_diary = 0;
    if (found.kind == dos::file_kind::regular && found.owner_known) {
        owner = found.owner;
        open_as_diary = found.permissions & 077;
    } else if (!dos::folder_owner(diary, &owner)) {
        return true;
    }
    for (const char* beside : {run_record_name, run_record_draft, new_diary_name, old_diary_name}) {
        dos::file_id id;
        if (!beside_diary(diary, beside, name, size)) continue;
        dos::identify(name, &id);
        if (id.kind != dos::file_kind::regular || !id.owner_known) continue;
        const bool record = beside == run_record_name || beside == run_record_draft;
        if ((id.owner != owner && id.owner != 0) || (record && (id.permissions & 077 & ~open_as_diary) != 0))
            return false;
    }
    return true;
}

bool run_account_owns(const dos::file_id& id) {
    std::uint32_t account = 0;
    if (!id.owner_known || !dos::process_account(&account)) return true;
    if (account == 0) {
        dos::file_id folder;
        dos::identify_target("a:", &folder);
        if (!folder.owner_known) return true;
        account = folder.owner;
    }
    return id.owner == account;
}
