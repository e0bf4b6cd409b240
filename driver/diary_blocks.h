// The diary's blocks: how a piece of the diary is told to be a date line,
// which month it dates, and whether its block stays or goes to an archive.
// The split, which writes, and the preview, which counts, both walk the
// diary with this, piece by piece (next_piece).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run_files.h"
#include "platform/dos.h"

// The month names of the archives, month m at entry m - 1, then an end
// marker that names no month.
extern const char* const mon_list[13];

// True for a date line: exactly 12 characters, its newline counted, with
// decimal digits at positions 9 and 10.
bool is_date_line(const char* line, std::size_t len);

// The month and year of a date line, from its second and third "/"-separated
// fields, read where the line lies. False for a date line that lacks either
// field: its block is undated. The line's newline, last, may stand as the CR
// of its CR LF: either counts alike.
bool date_fields(const char* line, std::size_t len, std::int32_t* month, std::int32_t* year);

// True when a block of month `m` and year `y` is dated before the current
// month `cur_m` of year `cur_y`.
bool is_archived(std::int32_t m, std::int32_t y, std::int32_t cur_m, std::int32_t cur_y);

// Forms the name of the archive of month `m` and year `y` in `out`:
// "a:JAN92.DRY" for the months 1 to 12, "a:M15Y91.DRY" for any other month.
// False when it does not fit `out_size`.
bool form_archive_name(char* out, std::size_t out_size, std::int32_t m, std::int32_t y);

// Where one piece of the diary goes.
enum class piece_fate {
    corrupt,  // an entry line before any date line: the diary is corrupt
    kept,     // stays in the diary
    archived, // goes to the archive `perge_file` of the walk
};

struct piece {
    piece_fate fate = piece_fate::kept;
    bool starts_line = true;  // not the continuation of a longer line
    bool names_file = false;  // an archive is named (and announced) anew
};

// The walk's state from one piece to the next, for one diary.
struct block_walk {
    std::int32_t current_month = 0;
    std::int32_t current_year = 0;

    bool dateflag = false;  // a date line has been read
    bool dated = false;     // the latest date line has a month and a year field
    std::int32_t month = 0;
    std::int32_t year = 0;
    bool line_start = true;

    bool perge_file_named = false;
    char perge_file[archive_name_size] = "";  // the archive last named
    std::int32_t wrk_mon = 0;
    std::int32_t wrk_year = 0;
    // The last date line read in full, for the next of the same month and
    // year: its characters, the last of them too (a newline, a CR, or, on a
    // last line without one, a character of its year), where its first "/"
    // stands, and what its fields gave.
    bool last_kept = false;  // it has a "/" before any NUL
    char last_line[12] = {};
    std::size_t last_slash = 0;
    bool last_dated = false;
    std::int32_t last_month = 0;
    std::int32_t last_year = 0;
};

// A walk judged against the current month and year in MONTH and YEAR.
block_walk start_walk();

// Classifies the next piece of the diary, as next_piece gives it, and moves
// the walk on.
piece walk_piece(block_walk& walk, const dos::text_piece& text);

// The same for a piece given as its text, `len` characters.
piece walk_piece(block_walk& walk, const char* buf, std::size_t len);

// The whole lines that follow the walk's last piece in the block that `fp`
// reads, as far as their pieces would all go where that piece went (kept,
// or to the same archive) and no further than the block: taken from the
// stream as one piece (in place, as next_piece gives it), the walk moved on
// past them as walk_piece would move it. False, taking nothing, when the
// last piece did not end a line or no such line follows in the block.
bool walk_lines(block_walk& walk, dos::stream* fp, dos::text_piece* lines);

// The next piece of the diary's stream `fp`, as fgets with a buffer of
// piece_size + 1 gives it, in place (valid until the next call on the
// stream): the file's own bytes where they can be written as they stand
// (dos::fpiece). False at the end of the data, or on a read error.
bool next_piece(dos::stream* fp, dos::text_piece* piece);

// The same as the piece's text, `len` characters.
bool next_piece(dos::stream* fp, const char** buf, std::size_t* len);
