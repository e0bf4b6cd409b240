// Tells how many bytes are free on a drive.
#include "support/diskfree.h"

// Turns a drive's cluster figures into bytes; diskfree ends the program where drive_free_bytes
// returns false.
std::uint64_t free_bytes(const dos::dfree& dfinfo) {
    const std::uint64_t bytes_per_cluster = std::uint64_t{dfinfo.df_sclus} * dfinfo.df_bsec;
    return dfinfo.df_avail * bytes_per_cluster;
}

bool drive_free_bytes(unsigned short a, std::uint64_t* bytes) {
    dos::dfree dfinfo{};
    dos::getdfree(static_cast<unsigned char>(a), &dfinfo);
    // Tested before the product is taken, or the mark would count as 65535 sectors per cluster.
    if (dfinfo.df_sclus == 0xFFFF) return false;
    *bytes = free_bytes(dfinfo);
    return true;
}

std::uint64_t diskfree(unsigned short a) {
    std::uint64_t bytes = 0;
    if (!drive_free_bytes(a, &bytes)) {
        dos::eprintf("%s", diskfree_error);
        dos::exit(1);
    }
    return bytes;
}
