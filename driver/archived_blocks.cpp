/*
 * Keeps one copy of an archive's bytes in memory, cuts it at its date lines and files each stretch
 * under a hash, so that a block gathered from the diary can be looked up byte for byte.
 * index_archive has to fill an archived_blocks before holds can find anything. Matches depend on
 * archive_block::add giving line ends the archive's CR LF form. The index stores offsets into the
 * copy, so the two must change together.
 */
#include "driver/archived_blocks.h"

#include <cstdio>
#include <cstring>

#include "driver/diary_blocks.h"
#include "platform/dos.h"

namespace {

// The most bytes of an archive that are read to look through it.
constexpr std::int64_t archive_read_bound = 64 << 20;

// FNV-1a: a hash of a block's bytes, for the look-up.
std::uint64_t block_hash(const char* bytes, std::size_t len) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ULL;
    return h;
}

// True when the line of `b` from `at` to `end` (its newline included) is a
// date line ending in CR LF, as the run writes one.
bool crlf_date_line(const std::string& b, std::size_t at, std::size_t end) {
    // 11 characters of date, as in "Fr 01/11/91", and CR LF make 13; the CR is dropped below, so
    // is_date_line gets 12 bytes ending in a bare LF.
    if (end - at != 13 || b[end - 1] != '\n' || b[end - 2] != '\r') return false;
    char line[12];
    std::memcpy(line, b.data() + at, 11);
    line[11] = '\n';
    return is_date_line(line, sizeof line);
}

}  // namespace

void archive_block::add(const char* piece, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        if (piece[i] == '\n') {
            bytes += '\r';
            ++lines;
        }
        bytes += piece[i];
    }
}

void archive_block::add(const dos::text_piece& piece) {
    // Only pieces that are not as_is have CRs put in: "a\nb\n" becomes "a\r\nb\r\n" and counts two
    // lines.
    if (!piece.as_is) return add(piece.bytes, piece.size);
    bytes.append(piece.bytes, piece.size);
    if (piece.ends_line) ++lines;
}

bool archived_blocks::holds(const archive_block& block) const {
    if (block.lines < 2 || at.empty()) return false;
    const auto range = at.equal_range(block_hash(block.bytes.data(), block.bytes.size()));
    // Different blocks can share a hash, so it only narrows the search; the bytes decide.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.second == block.bytes.size() &&
            before.compare(it->second.first, it->second.second, block.bytes) == 0)
            return true;
    return false;
}

bool index_archive(const char* name, std::int64_t data_end, archived_blocks* out) {
    out->before.clear();
    out->at.clear();
    if (data_end <= 0 || data_end > archive_read_bound) return true;
    const int handle = dos::open(name, 1);
    if (handle < 0) return false;
    out->before.resize(static_cast<std::size_t>(data_end));
    // A short read is a failure too; `at` is still empty then, so holds answers false.
    const bool read =
        dos::read_at(handle, 0, out->before.data(), out->before.size()) == static_cast<long>(out->before.size());
    dos::close(handle);
    if (!read) return false;
    const std::string& b = out->before;
    std::size_t start = std::string::npos;
    const auto index = [&](std::size_t from, std::size_t to) {
        // Bytes before the first date line belong to no block and are not indexed.
        if (from != std::string::npos) out->at.emplace(block_hash(b.data() + from, to - from), std::pair{from, to - from});
    };
    for (std::size_t line = 0; line < b.size();) {
        const std::size_t nl = b.find('\n', line);
        const std::size_t end = nl == std::string::npos ? b.size() : nl + 1;
        if (crlf_date_line(b, line, end)) {
            index(start, line);
            start = line;
        }
        line = end;
    }
    // No date line follows the last block, so it is closed here.
    index(start, b.size());
    return true;
}

void describe_block(const char* archive, const archive_block& block, char* out, std::size_t size) {
    const std::size_t date_end = block.bytes.find('\r');
    // The precision stops the text before the first CR, leaving the date line alone.
    std::snprintf(out, size, "%s already holds the block of %.*s", archive, static_cast<int>(date_end),
                  block.bytes.c_str());
}
