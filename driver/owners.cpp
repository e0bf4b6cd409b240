// Whose files a run may act on.
#include "driver/owners.h"

#include <cstdint>
#include <initializer_list>

#include "driver/run_files.h"
#include "driver/run_record.h"

bool beside_files_are_owners(const char* diary, char* name, std::size_t size) {
    dos::file_id owner;
    dos::identify(diary, &owner);
    if (owner.kind != dos::file_kind::regular || !owner.owner_known) return true;
    for (const char* beside : {run_record_name, run_record_draft, new_diary_name, old_diary_name}) {
        dos::file_id id;
        if (!beside_diary(diary, beside, name, size)) continue;
        dos::identify(name, &id);
        if (id.kind != dos::file_kind::regular || !id.owner_known) continue;
        const bool record = beside == run_record_name || beside == run_record_draft;
        if ((id.owner != owner.owner && id.owner != 0) || (record && (id.permissions & 077) != 0)) return false;
    }
    return true;
}

bool run_account_owns(const dos::file_id& id) {
    std::uint32_t account = 0;
    if (!id.owner_known || !dos::process_account(&account)) return true;
    if (account == 0) {
        dos::file_id folder;
        dos::identify("a:", &folder);
        if (!folder.owner_known) return true;
        account = folder.owner;
    }
    return id.owner == account;
}
