// Whose files a run may act on: beside the diary, those of the diary's
// owner; on drive A:, those of the account that the run writes as.
#pragma once

#include <cstddef>

#include "platform/dos.h"

// True when every file beside the diary's file `diary` that a run obeys
// (the record and its draft, VANTEL.NEW, VANTEL.OLD), where it is a regular
// file, is the diary's owner's or root's, and the record and its draft are
// no more open to others than the diary. Otherwise false, with the first
// that is not in `name`. With no diary there, its folder's owner counts,
// and the record must be nobody else's to read. Where the host keeps no
// owners, true.
bool beside_files_are_owners(const char* diary, char* name, std::size_t size);

// True when the file `id` on drive A: belongs to the account that the run
// writes there as: this process's, or for a run as root, the owner of A:'s
// folder (the files root makes there are given that owner). True where the
// host keeps no owners.
bool run_account_owns(const dos::file_id& id);
