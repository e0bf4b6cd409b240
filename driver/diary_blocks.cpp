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
    return len == 12 && digit(line[9]) && digit(line[10]);
}

bool date_fields(const char* line, std::size_t len, std::int32_t* month, std::int32_t* year) {
    // The fields as strtok with the separator "/" cuts a NUL-terminated copy
    // of the line: runs between slashes, empty ones not counted, the copy
    // ending at its first NUL.
    char tmpstr[100];
    if (len >= sizeof tmpstr) return false;
    std::memcpy(tmpstr, line, len);
    tmpstr[len] = '\0';
    char* p = tmpstr;
    char* field[3] = {nullptr, nullptr, nullptr};
    for (char*& f : field) {
        while (*p == '/') ++p;
        if (*p == '\0') break;
        f = p;
        while (*p != '\0' && *p != '/') ++p;
        if (*p == '/') *p++ = '\0';
    }
    const bool dated = field[1] != nullptr && field[2] != nullptr;
    *month = dated ? dos::atoi(field[1]) : 0;
    *year = dated ? dos::atoi(field[2]) : 0;
    return dated;
}

bool is_archived(std::int32_t m, std::int32_t y, std::int32_t cur_m, std::int32_t cur_y) {
    return (m < cur_m && y <= cur_y) || y < cur_y;
}

bool form_archive_name(char* out, std::size_t out_size, std::int32_t m, std::int32_t y) {
    const int n = m >= 1 && m <= 12 ? std::snprintf(out, out_size, "a:%s%d.DRY", mon_list[m - 1], y)
                                    : std::snprintf(out, out_size, "a:M%dY%d.DRY", m, y);
    return n > 0 && static_cast<std::size_t>(n) < out_size;
}

block_walk start_walk() {
    block_walk walk;
    walk.current_month = dos::atoi(MONTH);
    walk.current_year = dos::atoi(YEAR);
    return walk;
}

piece walk_piece(block_walk& walk, const char* buf, std::size_t len) {
    piece p;
    p.starts_line = walk.line_start;
    // A piece that continues a longer line belongs to that line's block.
    if (walk.line_start && is_date_line(buf, len)) {
        walk.dateflag = true;
        walk.dated = date_fields(buf, len, &walk.month, &walk.year);
    } else if (!walk.dateflag) {
        p.fate = piece_fate::corrupt;
        return p;
    }
    walk.line_start = buf[len - 1] == '\n';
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

bool next_piece(dos::stream* fp, const char** buf, std::size_t* len) { return dos::fpiece(fp, piece_size, buf, len); }
