// Decides, line by line, what stays in the diary and what moves to the purge
// file of its month, and writes it there.
#include "driver/split_diary.h"

#include <cstdio>
#include <cstring>

#include "driver/purge_journal.h"
#include "driver/run_files.h"

namespace {

struct split_state {
    block_walk walk;
    dos::file_mode new_files = dos::default_file_mode;

    bool perge_file_flag = false;
    char open_file[sizeof block_walk::perge_file] = "";  // the purge file open in pfp
    dos::stream* pfp = nullptr;
    int perge_marks = 0;  // end marks to put back at the open purge file's end

    bool new_diary_flag = false;
    dos::stream* nfp = nullptr;
};

// Flushes a written stream to the disk and closes it.
void close_written(dos::stream*& stream, const char* name) {
    const bool synced = dos::fsync(stream) == 0;
    const bool closed = dos::fclose(stream) == 0;
    stream = nullptr;
    if (!synced || !closed) fail(run_cause::cant_write, name);
}

// Opens a purge file to append to it. Lines go before the end marks that a
// DOS editor or COPY left at its end, which are put back at the close, and
// after a line end, so that its last line is not joined with the next.
void open_purge_file(split_state& st) {
    std::memcpy(st.open_file, st.walk.perge_file, sizeof st.open_file);
    const char* name = st.open_file;
    dos::end_mark em;
    if (dos::scan_end_mark(name, &em) != 0) fail(run_cause::cant_open, name);
    run_cause cause = run_cause::cant_open;
    if (!can_append_archive(name, em, &cause)) fail(cause, name);
    note_or_fail(name, em.marks);
    if (em.marks > 0 && dos::cut_file(name, em.data_end) != 0) fail(run_cause::cant_write, name);
    st.pfp = dos::fopen(name, "a", st.new_files);
    if (st.pfp == nullptr) fail(run_cause::cant_open, name);
    st.perge_file_flag = true;
    st.perge_marks = em.marks;
    if (em.last_data_byte >= 0 && em.last_data_byte != '\n' && dos::fputs("\n", st.pfp) != 0)
        fail(run_cause::cant_write, name);
}

void close_purge_file(split_state& st) {
    for (int i = 0; i < st.perge_marks; ++i)
        if (dos::fwrite_text("\x1a", 1, st.pfp) != 0) fail(run_cause::cant_write, st.open_file);
    close_written(st.pfp, st.open_file);
    st.perge_file_flag = false;
}

void write_purged(split_state& st, const piece& p, const char* buf, std::size_t len) {
    if (p.names_file) {
        if (st.perge_file_flag) close_purge_file(st);
        std::printf("Creating %s\n", st.walk.perge_file);
    }
    if (!st.perge_file_flag) open_purge_file(st);
    if (dos::fwrite_text(buf, len, st.pfp) != 0) fail(run_cause::cant_write, st.open_file);
}

void write_kept(split_state& st, const char* buf, std::size_t len) {
    if (st.perge_file_flag) close_purge_file(st);
    if (!st.new_diary_flag) {
        note_or_fail(temp_diary, 0);
        st.nfp = dos::fopen(temp_diary, "w", st.new_files);
        if (st.nfp == nullptr) fail(run_cause::cant_open, temp_diary);
        std::printf("Updating DIARY.DRY\n");
        st.new_diary_flag = true;
    }
    if (dos::fwrite_text(buf, len, st.nfp) != 0) fail(run_cause::cant_write, temp_diary);
}

}  // namespace

bool can_append_archive(const char* name, const dos::end_mark& em, run_cause* cause) {
    dos::file_id id;
    dos::identify(name, &id);
    const bool exists = id.kind != dos::file_kind::missing;
    if ((exists && id.kind != dos::file_kind::regular) || (exists && dos::access(name, 2) != 0)) {
        *cause = run_cause::cant_open;
        return false;
    }
    if (em.data_after) {
        *cause = run_cause::archive_data_after;
        return false;
    }
    return true;
}

bool split_diary(dos::stream* fp, dos::file_mode new_files) {
    split_state st;
    st.walk = start_walk();
    st.new_files = new_files;

    char buf[100];
    std::size_t len = 0;
    while (dos::fgets(buf, sizeof buf, fp, &len) != nullptr) {
        const piece p = walk_piece(st.walk, buf, len);
        if (p.fate == piece_fate::corrupt) {
            dos::fclose(fp);
            fail(run_cause::corrupt);
        }
        if (p.fate == piece_fate::purged)
            write_purged(st, p, buf, len);
        else
            write_kept(st, buf, len);
    }

    if (dos::ferror(fp)) fail(run_cause::cant_read_diary);
    dos::fclose(fp);
    if (st.new_diary_flag) close_written(st.nfp, temp_diary);
    if (st.perge_file_flag) close_purge_file(st);
    return st.new_diary_flag;
}
