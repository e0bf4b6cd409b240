// Tells how many bytes are free on a drive.
#include "support/diskfree.h"

#include <cstdio>

std::uint64_t free_bytes(const dos::dfree& dfinfo) {
    // Widening the first factor makes both products 64-bit.
    const std::uint64_t bytes_per_cluster = std::uint64_t{dfinfo.df_sclus} * dfinfo.df_bsec;
    return dfinfo.df_avail * bytes_per_cluster;
}

std::uint64_t diskfree(unsigned short a) {
    dos::dfree dfinfo{};
    dos::getdfree(static_cast<unsigned char>(a), &dfinfo);
    // 0xFFFF marks a failed call, so it is tested before free_bytes could multiply it as a real
    // cluster size.
    if (dfinfo.df_sclus == 0xFFFF) {
        dos::printf("diskfree:ERROR - in getdfree\n");
        dos::exit(1);
    }
    return free_bytes(dfinfo);
}
