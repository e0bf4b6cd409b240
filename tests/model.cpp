// The reference account of a run, written from the diary's rules directly
// rather than from the program's code.
#include "tests/model.h"

#include <cstdio>
#include <ctime>

namespace vantel_test {
namespace {

// Parses as C's atoi does: leading white space, one optional sign, then digits up to the first
// other character, so "92\n" gives 92 and a field with no digits gives 0.
std::int32_t read_number(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && std::string(" \t\r\n\v\f").find(field[i]) != std::string::npos) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // Unsigned, so that a long run of digits wraps modulo 2^32 where signed overflow would be
    // undefined: "4294967297" gives 1.
    std::uint32_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(field[i] - '0');
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

}  // namespace

// The year is printed without padding, so year 5 in January gives "JAN5.DRY"; the range check also
// keeps the index into names in bounds.
std::string archive_name(std::int32_t month, std::int32_t year) {
    static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char name[40];
    if (month >= 1 && month <= 12)
        std::snprintf(name, sizeof name, "%s%d.DRY", names[month - 1], static_cast<int>(year));
    else
        std::snprintf(name, sizeof name, "M%dY%d.DRY", static_cast<int>(month), static_cast<int>(year));
    return name;
}

std::string archive_back(int back) {
    const month_stamp m = months_back(back);
    return archive_name(m.month, m.year);
}

month_stamp months_back(int back) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &now);
#else
    ::localtime_r(&now, &local);
#endif
    // Counts whole months with January as 0, so that stepping back crosses years by itself: June
    // 1992 less 6 is 1992 * 12 + 5 - 6 = 23903, which gives month 11 + 1 = 12 and year 1991 % 100
    // = 91.
    const int total = (local.tm_year + 1900) * 12 + local.tm_mon - back;
    return {total % 12 + 1, (total / 12) % 100};
}

run_model model_run_today(const std::string& diary) {
    const month_stamp now = months_back(0);
    return model_run(diary, now.month, now.year);
}

std::string date_line(int day, month_stamp when) {
    // With a two-digit day the line is 12 characters, newline included, the length model_run()
    // requires of a date line. The weekday is fixed, as model_run() never looks at it.
    char line[40];
    std::snprintf(line, sizeof line, "Tu %02d/%02d/%02d\n", day, static_cast<int>(when.month),
                  static_cast<int>(when.year));
    return line;
}

std::string crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

run_model model_run(const std::string& diary, std::int32_t month, std::int32_t year) {
    run_model model;
    const std::size_t mark = diary.find('\x1a');
    model.data_after_mark = mark != std::string::npos && diary.find_first_not_of('\x1a', mark) != std::string::npos;
    std::string text;
    for (char c : diary) {
        if (c == '\x1a') break;
        if (c != '\r') text += c;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        // A last line without a newline is kept as it is, so an 11-character date at the very end
        // does not count as a date line.
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        model.lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }

    bool dated = false;
    std::int32_t m = 0;
    std::int32_t y = 0;
    for (std::size_t i = 0; i < model.lines.size(); ++i) {
        const std::string& line = model.lines[i];
        // Only the length and the two year digits are tested; slashes are not, so a line may pass
        // here and still yield too few fields below.
        const bool date_line = line.size() == 12 && line[9] >= '0' && line[9] <= '9' && line[10] >= '0' && line[10] <= '9';
        if (date_line) {
            // The fields: runs between "/" of the text before any NUL.
            std::vector<std::string> fields;
            std::string field;
            for (char c : line.substr(0, line.find('\0'))) {
                if (c == '/') {
                    // Empty fields are dropped, as strtok does: "Tu 1//02/92" still gives month 2
                    // and year 92.
                    if (!field.empty()) fields.push_back(field);
                    field.clear();
                } else {
                    field += c;
                }
            }
            if (!field.empty()) fields.push_back(field);
            // With fewer than three fields, this line and those after it are kept until the next
            // usable date line.
            dated = fields.size() >= 3;
            m = dated ? read_number(fields[1]) : 0;
            y = dated ? read_number(fields[2]) : 0;
        } else if (i == 0) {
            model.corrupt = true;
            model.appended.clear();
            model.kept.clear();
            return model;
        }
        // The date line sets the fate of itself and the lines under it. For a run in 6/92, 5/92
        // and 12/91 are archived, while 6/92 and 5/93 stay. Years compare as plain numbers, so 99
        // is later than 0.
        const bool purge = dated && ((m < month && y <= year) || y < year);
        if (purge)
            model.appended[archive_name(m, y)] += crlf(line);
        else
            model.kept += crlf(line);
    }
    // Nothing to archive: the diary is not rewritten.
    if (model.appended.empty() && !model.data_after_mark) model.kept = diary;
    return model;
}

file_map final_archives(const run_model& model, const file_map& before) {
    file_map after = before;
    for (const auto& [name, bytes] : model.appended) {
        // Creates an empty entry when the archive did not exist before the run.
        std::string& file = after[name];
        const std::size_t data_end = file.find_last_not_of('\x1a') + 1;  // 0 when all marks, or empty
        const std::string marks = file.substr(data_end);
        file.erase(data_end);
        // Ends an unfinished last line first, so that old and new text don't join: "old\x1a" plus
        // "new\r\n" becomes "old\r\nnew\r\n\x1a".
        if (!file.empty() && file.back() != '\n') file += "\r\n";
        file += bytes;
        file += marks;
    }
    return after;
}

}  // namespace vantel_test
