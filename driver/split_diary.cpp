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
    dos::file_mode new_files = dos::default_file_mode;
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
    int perge_marks = 0;  // end marks to put back at the open purge file's end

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
dos::stream* open_journaled(const char* name, const char* mode, dos::file_mode new_files) {
    journal_note_or_end(name, 0, new_files);
    dos::stream* stream = dos::fopen(name, mode, new_files);
    if (stream == nullptr) cant_open(name);
    return stream;
}

// Opens a purge file to append to it. Lines go before the end marks that a
// DOS editor or COPY left at its end, which are put back at the close, and
// after a line end, so that its last line is not joined with the next.
void open_purge_file(split_state& st) {
    const char* name = st.perge_file;
    dos::end_mark em;
    if (dos::access(name, 0) == 0 && dos::access(name, 2) != 0) cant_open(name);
    if (dos::scan_end_mark(name, &em) != 0) cant_open(name);
    if (em.data_after) {
        std::printf("vantel:ERROR - can't append to %s: it has data after its end mark\n", name);
        end_undone();
    }
    journal_note_or_end(name, em.marks, st.new_files);
    if (em.marks > 0 && dos::cut_file(name, em.data_end) != 0) cant_write(name);
    st.pfp = dos::fopen(name, "a", st.new_files);
    if (st.pfp == nullptr) cant_open(name);
    st.perge_file_flag = true;
    st.perge_marks = em.marks;
    if (em.last_data_byte >= 0 && em.last_data_byte != '\n' && dos::fputs("\n", st.pfp) != 0) cant_write(name);
}

void close_purge_file(split_state& st) {
    for (int i = 0; i < st.perge_marks; ++i)
        if (dos::fwrite_text("\x1a", 1, st.pfp) != 0) cant_write(st.perge_file);
    close_written(st.pfp, st.perge_file);
    st.perge_file_flag = false;
}

void read_date(split_state& st, const char* buf, std::size_t len) {
    st.dated = date_fields(buf, len, &st.month, &st.year);
}

void write_purged(split_state& st, const char* buf, std::size_t len) {
    if (!st.perge_file_named || st.month != st.wrk_mon || st.year != st.wrk_year) {
        if (st.perge_file_flag) close_purge_file(st);
        st.wrk_mon = st.month;
        st.wrk_year = st.year;
        st.perge_file_named = form_perge_file(st.perge_file, sizeof st.perge_file, st.month, st.year);
        std::printf("Creating %s\n", st.perge_file);
    }
    if (!st.perge_file_flag) open_purge_file(st);
    if (dos::fwrite_text(buf, len, st.pfp) != 0) cant_write(st.perge_file);
}

void write_kept(split_state& st, const char* buf, std::size_t len) {
    if (st.perge_file_flag) close_purge_file(st);
    if (!st.new_diary_flag) {
        st.nfp = open_journaled(temp_diary, "w", st.new_files);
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

bool date_fields(const char* line, std::size_t len, std::int32_t* month, std::int32_t* year) {
    char tmpstr[100];
    if (len >= sizeof tmpstr) return false;
    std::memcpy(tmpstr, line, len);
    tmpstr[len] = '\0';
    std::strtok(tmpstr, "/");
    const char* m = std::strtok(nullptr, "/");
    const char* y = m != nullptr ? std::strtok(nullptr, "/") : nullptr;
    const bool dated = m != nullptr && y != nullptr;
    *month = dated ? dos::atoi(m) : 0;
    *year = dated ? dos::atoi(y) : 0;
    return dated;
}

bool is_purged(std::int32_t m, std::int32_t y, std::int32_t cur_m, std::int32_t cur_y) {
    return (m < cur_m && y <= cur_y) || y < cur_y;
}

bool form_perge_file(char* out, std::size_t out_size, std::int32_t m, std::int32_t y) {
    const int n = m >= 1 && m <= 12 ? std::snprintf(out, out_size, "a:%s%d.DRY", mon_list[m - 1], y)
                                    : std::snprintf(out, out_size, "a:M%dY%d.DRY", m, y);
    return n > 0 && static_cast<std::size_t>(n) < out_size;
}

bool split_diary(dos::stream* fp, dos::file_mode new_files) {
    split_state st;
    st.new_files = new_files;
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
            dos::exit(1);
        }
        line_start = buf[len - 1] == '\n';

        const bool purge = st.dated && is_purged(st.month, st.year, current_month, current_year);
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
    if (st.perge_file_flag) close_purge_file(st);
    return st.new_diary_flag;
}
