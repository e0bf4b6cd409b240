// An independent account of what one run must do to a diary: which lines
// go to which archive and which stay. The fault, hostile-input and fuzz tests
// judge the program against it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantel_test {

using file_map = std::map<std::string, std::string>;

struct run_model {
    bool corrupt = false;             // the first line is not a date line
    bool data_after_mark = false;     // a byte other than 0x1A follows the first 0x1A
    std::vector<std::string> lines;   // every line as a text stream reads it
    file_map appended;                // archive (host name) -> bytes the run adds
    std::string kept;                 // the diary's bytes after the run: rewritten, or
                                      // as they were when nothing is archived
};

// What a run at `month`/`year` (the two-digit year) does with `diary`.
run_model model_run(const std::string& diary, std::int32_t month, std::int32_t year);

// A month by the local date: months_back(0) is the current month,
// months_back(2) the one two months before it, months_back(-1) the next.
struct month_stamp {
    std::int32_t month;  // 1 to 12
    std::int32_t year;   // two digits
};
month_stamp months_back(int back);

// What a run in the current month does with `diary`.
run_model model_run_today(const std::string& diary);

// A date line of `day` in `when`: "Tu 04/06/92\n".
std::string date_line(int day, month_stamp when);

// The archive of a month and two-digit year: "JUN92.DRY", or "M15Y91.DRY"
// for a month outside 1 to 12.
std::string archive_name(std::int32_t month, std::int32_t year);

// The archive of the month `back` months before this one, by the local
// date (months_back()).
std::string archive_back(int back);

// Drive A: after a complete run, given drive A: before it. An archive that
// ends with end marks (0x1A) keeps them at its end, after the new lines.
file_map final_archives(const run_model& model, const file_map& before);

// The bytes a text stream writes for `text`: every newline as CR LF.
std::string crlf(const std::string& text);

}  // namespace vantel_test
