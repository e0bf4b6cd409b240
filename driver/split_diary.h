// The diary split: the one pass that sends each block of the diary to the
// purge file of its month and year, or to the temporary diary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

// The temporary diary, which receives every line that stays.
inline constexpr char temp_diary[] = "a:ndiary.tmp";

// The month names of the purge files, month m at entry m - 1, then an end
// marker that names no month.
extern const char* const mon_list[13];

// True for a date line: exactly 12 characters, its newline counted, with
// decimal digits at positions 9 and 10.
bool is_date_line(const char* line, std::size_t len);

// The month and year of a date line, from its second and third "/"-separated
// fields. False for a date line that lacks either field: its block is undated.
bool date_fields(const char* line, std::size_t len, std::int32_t* month, std::int32_t* year);

// True when a block of month `m` and year `y` is dated before the current
// month `cur_m` of year `cur_y`.
bool is_purged(std::int32_t m, std::int32_t y, std::int32_t cur_m, std::int32_t cur_y);

// Forms the name of the purge file of month `m` and year `y` in `out`:
// "a:JAN92.DRY" for the months 1 to 12, "a:M15Y91.DRY" for any other month.
// False when it does not fit `out_size`.
bool form_perge_file(char* out, std::size_t out_size, std::int32_t m, std::int32_t y);

// Reads the diary `fp` to its end, judging every block against MONTH and
// YEAR, appends the blocks dated before the current month to their purge
// files on drive A: and writes every other line to the temporary diary, each
// file flushed to the disk. Closes every stream it was given or opened.
// An archive that ends with DOS end marks (0x1A) keeps them at its end, after
// the lines appended; one with other bytes after its first mark is not
// touched. The files it creates (the journal, archives, the temporary
// diary) get the permission bits `new_files`. Returns true when it wrote
// the temporary diary. On a corrupt
// diary, a file that cannot be opened or written, an archive with data after
// its end mark, or a failed read, it prints its message, puts drive A: back
// as it found it and ends the program with status 1.
bool split_diary(dos::stream* fp, dos::file_mode new_files = dos::default_file_mode);
