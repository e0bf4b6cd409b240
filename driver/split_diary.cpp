// Decides, line by line, what stays in the diary and what moves to the purge
// file of its month, and writes it there.
#include "driver/split_diary.h"

#include <cstdio>
#include <cstring>

#include "driver/purge_journal.h"
#include "support/get_date.h"

const char* const mon_list[13] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL",
                                  "AUG", "SEP", "OCT", "NOV", "DEC", nullptr};

namespace {

struct split_state {
    bool dateflag = false;
    bool dated = false;  // the latest date line has a month and a year field
    std::int32_t month = 0;
    std::int32_t year = 0;

    bool perge_file_flag = false;
    bool perge_file_named = false;
    char perge_file[32] = "";
    std::int32_t wrk_mon = 0;
    std::int32_t wrk_year = 0;
    dos::stream* pfp = nullptr;

    bool new_diary_flag = false;
    dos::stream* nfp = nullptr;
};

// The early ends of the split: the diary has not been touched, and drive A:
// is put back as the run found it.
[[noreturn]] void cant_open(const char* name) {
    std::printf("\nvantel:ERROR - can't open %s\n", name);
    end_undone();
}

[[noreturn]] void cant_write(const char* name) {
    std::printf("vantel:ERROR - can't write %s\n", name);
    end_undone();
}

// Flushes a written stream to the disk and closes it.
void close_written(dos::stream*& stream, const char* name) {
    const bool synced = dos::fsync(stream) == 0;
    const bool closed = dos::fclose(stream) == 0;
    stream = nullptr;
    if (!synced || !closed) cant_write(name);
}

// Journals `name`, then opens it with `mode`.
dos::stream* open_journaled(const char* name, const char* mode) {
    journal_note_or_end(name);
    dos::stream* stream = dos::fopen(name, mode);
    if (stream == nullptr) cant_open(name);
    return stream;
}

void read_date(split_state& st, const char* buf, std::size_t len) {
    char tmpstr[100];
    std::memcpy(tmpstr, buf, len);
    tmpstr[len] = '\0';
    std::strtok(tmpstr, "/");
    const char* month = std::strtok(nullptr, "/");
    const char* year = month != nullptr ? std::strtok(nullptr, "/") : nullptr;
    st.dated = month != nullptr && year != nullptr;
    st.month = st.dated ? dos::atoi(month) : 0;
    st.year = st.dated ? dos::atoi(year) : 0;
}

void write_purged(split_state& st, const char* buf, std::size_t len) {
    if (!st.perge_file_named || st.month != st.wrk_mon || st.year != st.wrk_year) {
        if (st.perge_file_flag) {
            close_written(st.pfp, st.perge_file);
            st.perge_file_flag = false;
        }
        st.wrk_mon = st.month;
        st.wrk_year = st.year;
        st.perge_file_named = form_perge_file(st.perge_file, sizeof st.perge_file, st.month, st.year);
        std::printf("Creating %s\n", st.perge_file);
    }
    if (!st.perge_file_flag) {
        // A file that an earlier run or an editor left without a line end
        // would join its last line with the first line appended.
        const int last = dos::last_byte(st.perge_file);
        st.pfp = open_journaled(st.perge_file, "a");
        st.perge_file_flag = true;
        if (last >= 0 && last != '\n' && dos::fputs("\n", st.pfp) != 0) cant_write(st.perge_file);
    }
    if (dos::fwrite_text(buf, len, st.pfp) != 0) cant_write(st.perge_file);
}

void write_kept(split_state& st, const char* buf, std::size_t len) {
    if (st.perge_file_flag) {
        close_written(st.pfp, st.perge_file);
        st.perge_file_flag = false;
    }
    if (!st.new_diary_flag) {
        st.nfp = open_journaled(temp_diary, "w");
        std::printf("Updating DIARY.DRY\n");
        st.new_diary_flag = true;
    }
    if (dos::fwrite_text(buf, len, st.nfp) != 0) cant_write(temp_diary);
}

}  // namespace

bool is_date_line(const char* line, std::size_t len) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return len == 12 && digit(line[9]) && digit(line[10]);
}

bool form_perge_file(char* out, std::size_t out_size, std::int32_t m, std::int32_t y) {
    const int n = m >= 1 && m <= 12 ? std::snprintf(out, out_size, "a:%s%d.DRY", mon_list[m - 1], y)
                                    : std::snprintf(out, out_size, "a:M%dY%d.DRY", m, y);
    return n > 0 && static_cast<std::size_t>(n) < out_size;
}

bool split_diary(dos::stream* fp) {
    split_state st;
    const std::int32_t current_month = dos::atoi(MONTH);
    const std::int32_t current_year = dos::atoi(YEAR);

    char buf[100];
    std::size_t len = 0;
    bool line_start = true;
    while (dos::fgets(buf, sizeof buf, fp, &len) != nullptr) {
        // A piece that continues a longer line belongs to that line's block.
        if (line_start && is_date_line(buf, len)) {
            st.dateflag = true;
            read_date(st, buf, len);
        } else if (!st.dateflag) {
            std::printf("vantel:ERROR - diary.dry is corrupt!\n");
            dos::fclose(fp);
            dos::exit(0);
        }
        line_start = buf[len - 1] == '\n';

        const bool purge = st.dated && ((st.month < current_month && st.year <= current_year) ||
                                        st.year < current_year);
        if (purge)
            write_purged(st, buf, len);
        else
            write_kept(st, buf, len);
    }

    if (dos::ferror(fp)) {
        std::printf("vantel:ERROR - can't read diary.dry\n");
        end_undone();
    }
    dos::fclose(fp);
    if (st.new_diary_flag) close_written(st.nfp, temp_diary);
    if (st.perge_file_flag) close_written(st.pfp, st.perge_file);
    return st.new_diary_flag;
}
