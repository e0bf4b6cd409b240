// The blocks that an archive held before a run, so that a block of the
// diary that its archive holds already, byte for byte, is never archived
// again: a diary that its application kept in memory and saved back whole
// after a run brings the months that run archived back into the diary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/dos.h"

// An archived block of the diary as the archive would get it: its pieces,
// each line end CR LF.
struct archive_block {
    std::string bytes;
    std::size_t lines = 0;

    void add(const char* piece, std::size_t len);
    // A piece as the diary's stream gives it: its bytes taken as they stand
    // when they are the diary's own.
    void add(const dos::text_piece& piece);
    bool empty() const { return bytes.empty(); }
    void clear() {
        bytes.clear();
        lines = 0;
    }
};

// An archive's blocks: from each date line (with CR LF) to the next one or
// the archive's end marks.
struct archived_blocks {
    std::string before;  // the archive's bytes up to its end marks
    std::unordered_multimap<std::uint64_t, std::pair<std::size_t, std::size_t>> at;  // hash -> offset, length

    // True when the archive holds `block` as one of its blocks. A block of
    // its date line alone is never held: such a block says nothing.
    bool holds(const archive_block& block) const;
};

// Reads the first `data_end` bytes of the archive `name` (those before its
// end marks) and indexes its blocks into `out`. An archive of more than
// 64 MiB is not read, and holds nothing. False when it cannot be read.
bool index_archive(const char* name, std::int64_t data_end, archived_blocks* out);

// "a:NOV91.DRY already holds the block of Fr 01/11/91", into `out`.
void describe_block(const char* archive, const archive_block& block, char* out, std::size_t size);
