// Free-space figures of a drive's folder, and the local date.
#include <climits>

#include "platform/dos.h"
#include "drive.h"
#include "host.h"
#include "platform/seams.h"

namespace dos {
namespace {

// Both overrides are process-wide and replace the whole host lookup while set, drive checks
// included; setting null brings the host's answer back.
seams::date_source date_override = nullptr;
seams::dfree_source dfree_override = nullptr;

// Splits `bytes` into the three 16-bit factors of a DOS free-space record,
// with a product that is as large as they allow but never above `bytes`.
void fill_free(std::uint64_t bytes, struct dfree* df) {
    constexpr std::uint64_t max16 = 0xFFFF;
    constexpr std::uint64_t max_sclus = 0xFFFE;  // 0xFFFF means an invalid drive
    // Doubling stops at 32768, the largest power of two that df_bsec can hold.
    std::uint64_t bsec = 512;
    while (bsec < 32768 && bytes / bsec > max_sclus * max16) bsec *= 2;
    // Rounds up, giving the smallest cluster whose count fits 16 bits: 4294967296 bytes are
    // 8388608 sectors, so 129 per cluster and 65027 clusters, 64000 bytes short of the input.
    std::uint64_t sclus = (bytes / bsec + max16 - 1) / max16;
    // Under 512 bytes there are no whole sectors; a zero here would make the division below, and
    // the one in getdfree, divide by zero.
    if (sclus == 0) sclus = 1;
    // Takes effect only when even 32768-byte sectors are too small; the cluster count may then
    // pass 16 bits as well, hence its own cap.
    if (sclus > max_sclus) sclus = max_sclus;
    std::uint64_t avail = bytes / (bsec * sclus);
    if (avail > max16) avail = max16;
    df->df_avail = static_cast<std::uint16_t>(avail);
    df->df_total = df->df_avail;
    df->df_bsec = static_cast<std::uint16_t>(bsec);
    df->df_sclus = static_cast<std::uint16_t>(sclus);
}

}  // namespace

void getdfree(unsigned char drive, struct dfree* df) {
    if (dfree_override != nullptr) {
        dfree_override(drive, df);
        return;
    }
    *df = {};
    char root[PATH_MAX];
    std::uint64_t avail = 0;
    std::uint64_t all = 0;
    const char letter = detail::drive_letter(drive);
    if (letter == 0 || !detail::drive_root(letter, root, sizeof root) || !host::free_space(root, &avail, &all)) {
        // The other figures stay zero from the reset above.
        df->df_sclus = 0xFFFF;
        return;
    }
    fill_free(avail, df);
    // Counted in the cluster size picked for the free bytes, so both counts share a unit. A nearly
    // full large disk hits the cap: with 20480 bytes free, clusters are 512 bytes, and 1 GiB would
    // need 2097152 of them.
    std::uint64_t total = all / (static_cast<std::uint64_t>(df->df_bsec) * df->df_sclus);
    df->df_total = static_cast<std::uint16_t>(total > 0xFFFF ? 0xFFFF : total);
}

void getdate(struct date* d) {
    if (date_override != nullptr) {
        date_override(d);
        return;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    host::local_date(&year, &month, &day);
    d->da_year = static_cast<std::int16_t>(year);
    d->da_day = static_cast<char>(day);
    d->da_mon = static_cast<char>(month);
}

namespace seams {
void set_date_source(date_source source) { date_override = source; }
void set_dfree_source(dfree_source source) { dfree_override = source; }
void split_free_bytes(std::uint64_t bytes, struct dfree* df) { fill_free(bytes, df); }
}  // namespace seams

int random_bytes(void* out, std::size_t n) { return host::random_bytes(out, n); }

void origin_of(const char* dos_path, number_origin* out) {
    *out = number_origin{};
    char path[PATH_MAX];
    if (detail::map_path(dos_path, false, path, sizeof path) != detail::mapping::ok) return;
    host::origin_of(path, out->boot, sizeof out->boot, out->mount, sizeof out->mount);
}

// Two unknown origins compare equal, so empty strings are refused first; checking `then` is
// enough, since equality extends it to `now`.
bool origins_match(const number_origin& then, const number_origin& now) {
    return then.boot[0] != '\0' && then.mount[0] != '\0' && then == now;
}

// When the path does not map, `out` is left untouched.
bool resolved_host_path(const char* dos_path, char* out, std::size_t size) {
    char path[PATH_MAX];
    return detail::map_path(dos_path, false, path, sizeof path) == detail::mapping::ok &&
           host::real_path(path, out, size);
}

void lasting_volume(const char* dos_path, char* out, std::size_t size) {
    // Cleared before mapping, so a path that fails to map reads as no identity.
    if (size > 0) out[0] = '\0';
    char path[PATH_MAX];
    if (detail::map_path(dos_path, false, path, sizeof path) != detail::mapping::ok) return;
    host::lasting_volume(path, out, size);
}

}  // namespace dos
