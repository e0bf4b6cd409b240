// Date lines, their months, and the fate of each piece of the diary.
#include "driver/diary_blocks.h"

#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "support/get_date.h"

const char* const mon_list[13] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL",
                                  "AUG", "SEP", "OCT", "NOV", "DEC", nullptr};

bool is_date_line(const char* line, std::size_t len) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, so positions 9 and 10 exist. Nothing else in the text is looked
    // at, not even the slashes.
    return len == 12 && digit(line[9]) && digit(line[10]);
}

namespace {

// dos::atoi of a field that ends at `end`.
std::int32_t field_number(const char* p, const char* end) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (p < end && blank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::uint32_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

}  // namespace

bool date_fields(const char* line, std::size_t len, std::int32_t* month, std::int32_t* year) {
    // The fields as strtok with the separator "/" cuts a NUL-terminated copy
    // of the line: runs between slashes, empty ones not counted, the text
    // ending at its first NUL; each read as dos::atoi reads it.
    if (len >= 100) return false;
    *month = 0;
    *year = 0;
    const char* end = line;
    while (end < line + len && *end != '\0') ++end;
    const char* field[3] = {nullptr, nullptr, nullptr};
    const char* field_end[3] = {nullptr, nullptr, nullptr};
    const char* p = line;
    for (int i = 0; i < 3; ++i) {
        while (p < end && *p == '/') ++p;
        if (p == end) break;
        field[i] = p;
        while (p < end && *p != '/') ++p;
        field_end[i] = p;
    }
    if (field[1] == nullptr || field[2] == nullptr) return false;
    *month = field_number(field[1], field_end[1]);
    *year = field_number(field[2], field_end[2]);
    return true;
}

bool is_archived(std::int32_t m, std::int32_t y, std::int32_t cur_m, std::int32_t cur_y) {
    return (m < cur_m && y <= cur_y) || y < cur_y;
}

bool form_archive_name(char* out, std::size_t out_size, std::int32_t m, std::int32_t y) {
    const int n = m >= 1 && m <= 12 ? std::snprintf(out, out_size, "a:%s%d.DRY", mon_list[m - 1], y)
                                    : std::snprintf(out, out_size, "a:M%dY%d.DRY", m, y);
    return n > 0 && static_cast<std::size_t>(n) < out_size;
}

namespace {

// date_fields for a date line of the walk, answered from the last one read
// in full when the two agree from their first "/" on (a NUL there
// included, which ends both texts alike): the text before it is the first
// field alone, so the second and third fields are the same.
bool walk_date(block_walk& walk, const char* line, std::size_t len, std::int32_t* month, std::int32_t* year) {
    constexpr std::size_t text = sizeof walk.last_line;  // a date line's characters, all of them
    std::size_t slash = 0;
    while (slash < text && line[slash] != '/' && line[slash] != '\0') ++slash;
    const bool plain = len == text && slash < text && line[slash] == '/';
    if (plain && walk.last_kept && slash == walk.last_slash &&
        std::memcmp(line + slash, walk.last_line + slash, text - slash) == 0) {
        *month = walk.last_month;
        *year = walk.last_year;
        return walk.last_dated;
    }
    const bool dated = date_fields(line, len, month, year);
    walk.last_kept = plain;
    if (walk.last_kept) {
        std::memcpy(walk.last_line, line, text);
        walk.last_slash = slash;
        walk.last_dated = dated;
        walk.last_month = *month;
        walk.last_year = *year;
    }
    return dated;
}

}  // namespace

block_walk start_walk() {
    block_walk walk;
    walk.current_month = dos::atoi(MONTH);
    walk.current_year = dos::atoi(YEAR);
    return walk;
}

piece walk_piece(block_walk& walk, const dos::text_piece& text) {
    const char* buf = text.bytes;
    const std::size_t len = text.len;
    piece p;
    p.starts_line = walk.line_start;
    // A piece that continues a longer line belongs to that line's block.
    if (walk.line_start && is_date_line(buf, len)) {
        walk.dateflag = true;
        walk.dated = walk_date(walk, buf, len, &walk.month, &walk.year);
    } else if (!walk.dateflag) {
        p.fate = piece_fate::corrupt;
        return p;
    }
    walk.line_start = text.ends_line;
    if (!walk.dated || !is_archived(walk.month, walk.year, walk.current_month, walk.current_year)) {
        p.fate = piece_fate::kept;
        return p;
    }
    p.fate = piece_fate::archived;
    if (!walk.perge_file_named || walk.month != walk.wrk_mon || walk.year != walk.wrk_year) {
        walk.wrk_mon = walk.month;
        walk.wrk_year = walk.year;
        walk.perge_file_named = form_archive_name(walk.perge_file, sizeof walk.perge_file, walk.month, walk.year);
        p.names_file = true;
    }
    return p;
}

piece walk_piece(block_walk& walk, const char* buf, std::size_t len) {
    return walk_piece(walk, dos::text_piece{buf, len, len, len > 0 && buf[len - 1] == '\n', false});
}

bool walk_lines(block_walk& walk, dos::stream* fp, dos::text_piece* lines) {
    dos::text_piece rest;
    if (!walk.line_start || !walk.dateflag || !dos::frest(fp, &rest)) return false;
    const auto goes = [&walk](std::int32_t m, std::int32_t y, bool dated) {
        return dated && is_archived(m, y, walk.current_month, walk.current_year);
    };
    const bool archived = goes(walk.month, walk.year, walk.dated);
    if (archived && !walk.perge_file_named) return false;
    const char* p = rest.bytes;
    const char* const end = rest.bytes + rest.size;
    std::size_t count = 0;
    while (p < end) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (nl == nullptr) break;
        // A CR LF is one character, and the file's own bytes hold no other CR.
        const auto chars = static_cast<std::size_t>(nl - p) + (rest.as_is ? 0 : 1);
        if (is_date_line(p, chars)) {
            std::int32_t m = 0;
            std::int32_t y = 0;
            const bool dated = walk_date(walk, p, chars, &m, &y);
            const bool same = archived ? goes(m, y, dated) && m == walk.wrk_mon && y == walk.wrk_year
                                       : !goes(m, y, dated);
            if (!same) break;
            walk.dated = dated;
            walk.month = m;
            walk.year = y;
        }
        p = nl + 1;
        ++count;
    }
    const auto size = static_cast<std::size_t>(p - rest.bytes);
    if (size == 0) return false;
    dos::fskip(fp, size);
    *lines = dos::text_piece{rest.bytes, size, rest.as_is ? size - count : size, true, rest.as_is};
    return true;
}

bool next_piece(dos::stream* fp, dos::text_piece* piece) { return dos::fpiece(fp, piece_size, piece); }

bool next_piece(dos::stream* fp, const char** buf, std::size_t* len) { return dos::fpiece(fp, piece_size, buf, len); }
