// Flushes of many files and folders at once.
#include <climits>

#include "platform/dos.h"
#include "host.h"

namespace dos {

int sync_together(const sync_target* targets, std::size_t n, int* results) {
    int rc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const sync_target& t = targets[i];
        if (results != nullptr) results[i] = -1;
        if (t.folder) {
            if (sync_folder(t.dos_path) != 0) {
                rc = -1;
            } else if (results != nullptr) {
                results[i] = 0;
            }
            continue;
        }
        file_id now;
        identify(t.dos_path, &now);
        if (now.kind != file_kind::regular || now.device != t.id.device || now.inode != t.id.inode) {
            rc = -1;
            continue;
        }
        stream* fp = fopen(t.dos_path, "a");
        bool ok = fp != nullptr && fsync(fp) == 0;
        if (fp != nullptr && fclose(fp) != 0) ok = false;
        if (!ok) rc = -1;
        if (ok && results != nullptr) results[i] = 0;
    }
    return rc;
}

}  // namespace dos
