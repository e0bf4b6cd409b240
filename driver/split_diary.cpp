// Decides, piece by piece, what stays in the diary and what moves to the
// archive of its month, and writes it there: in one read of the diary,
// each byte written once.
//
// What the pieces give is held back, up to a bound, before it is written:
// a file's undo record must be on the disk before any of its new bytes can
// be, and one read cannot know ahead which months are coming. So the files
// that the held bytes are bound for are noted in the journal together, in
// one write and one flush, and only then written; the flush of what was
// written waits for the commit, where every file goes to the disk at once.
#include "driver/split_diary.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/archived_blocks.h"
#include "driver/journal.h"
#include "driver/owners.h"
#include "driver/run_files.h"

namespace {

// The most bytes held back before they are written.
constexpr std::size_t look_ahead = 2u << 20;

// A file the split writes: the new diary (the first), or an archive.
struct out_file {
    std::string name;
    bool noted = false;    // its undo record is on the disk
    bool written = false;  // the run has opened it for writing
    bool existed = false;  // it stood there before the run
    dos::file_id found;    // the file that stood there, as checked
    dos::end_mark em;      // as the run found it
    dos::file_id id;       // the file the run writes, as first opened
    archived_blocks blocks;  // those it held before the run (an archive that stood)
};

// A run of held bytes bound for one file.
struct held_run {
    std::size_t file;
    std::size_t from;
    std::size_t len;
};

struct split_state {
    explicit split_state(run_state& r) : rs(r) {}

    run_state& rs;
    block_walk walk;
    const char* owner_like = nullptr;

    std::vector<out_file> files;                        // [0]: the new diary
    std::unordered_map<std::string, std::size_t> index;  // archives by name
    std::size_t current = 0;                            // the archive last named

    bool new_diary_flag = false;  // a line stays
    dos::stream* nfp = nullptr;   // the new diary, open from its first write

    std::string held;
    std::vector<held_run> runs;

    // The archived block being read, as the archive would get it, and its
    // archive.
    archive_block block;
    std::size_t block_file = 0;
};

// The block just read is complete: the run stops, changing nothing, when
// its archive held that very block before the run (a diary saved back
// whole brings archived months back).
void end_block(split_state& st) {
    if (st.block.empty()) return;
    const out_file& f = st.files[st.block_file];
    if (f.blocks.holds(st.block)) {
        char what[archive_name_size + 64];
        describe_block(f.name.c_str(), st.block, what, sizeof what);
        fail(run_cause::archived_before, what);
    }
    st.block.clear();
}

// Opens an archive to write the run's bytes to it: created, never over a
// file that someone made meanwhile, when there was none; otherwise the file
// first opened, its end marks taken off at the first write (they are put
// back at the end) and a line end put after a last line that has none.
dos::stream* open_archive(split_state& st, out_file& f) {
    const char* name = f.name.c_str();
    const bool first = !f.written;
    if (first && f.existed && f.em.marks > 0 && dos::cut_file(name, f.em.data_end, &f.found) != 0)
        fail(run_cause::cant_write, name);
    dos::stream* fp = dos::fopen(name, first && !f.existed ? "wx" : "a", st.rs.new_files);
    if (fp == nullptr) fail(run_cause::cant_open, name);
    dos::file_id id;
    if (dos::fidentify(fp, &id) != 0) {
        dos::fclose(fp);
        fail(run_cause::cant_write, name);
    }
    // The file opened is the one checked (another hand may have put a file
    // of its own, or a link to one, at the name since), and the run's.
    const dos::file_id& want = first ? f.found : f.id;
    if ((!first || f.existed) && (id.device != want.device || id.inode != want.inode)) {
        dos::fclose(fp);
        fail(run_cause::cant_open, name);
    }
    if (!run_account_owns(id)) {
        dos::fclose(fp);
        fail(run_cause::archive_not_ours, name);
    }
    if (first) {
        f.id = id;
        f.written = true;
        if (f.em.last_data_byte >= 0 && f.em.last_data_byte != '\n' && dos::fputs("\n", fp) != 0)
            fail(run_cause::cant_write, name);
    }
    return fp;
}

// The new diary, created with the diary's owner and permissions.
void open_new_diary(split_state& st) {
    out_file& f = st.files[0];
    const char* name = f.name.c_str();
    st.nfp = dos::fopen(name, "wx", st.rs.new_files);
    if (st.nfp == nullptr) fail(run_cause::cant_open, name);
    if ((st.owner_like != nullptr && dos::fcopy_owner(st.nfp, st.owner_like) != 0) ||
        dos::fidentify(st.nfp, &f.id) != 0)
        fail(run_cause::cant_write, name);
    f.written = true;
}

void write_runs(split_state& st, std::size_t file, dos::stream* fp) {
    for (const held_run& r : st.runs)
        if (r.file == file && r.len > 0 && dos::fwrite_text(st.held.data() + r.from, r.len, fp) != 0)
            fail(run_cause::cant_write, st.files[file].name.c_str());
}

// Writes out what is held: the files it is bound for noted first, together.
void write_held(split_state& st) {
    std::vector<file_note> notes;
    std::vector<std::size_t> order;  // the files of the held bytes, as first met
    std::vector<bool> seen(st.files.size(), false);
    for (const held_run& r : st.runs) {
        if (seen[r.file]) continue;
        seen[r.file] = true;
        order.push_back(r.file);
        out_file& f = st.files[r.file];
        if (!f.noted)
            notes.push_back(file_note{f.name.c_str(), f.existed ? f.em.marks : 0, st.held.data() + r.from, r.len,
                                      f.existed && f.em.last_data_byte >= 0 && f.em.last_data_byte != '\n'});
    }
    // A new diary left by someone else is not the run's to keep.
    if (!st.files[0].noted && seen[0]) dos::unlink(st.files[0].name.c_str());
    if (st.rs.phase == run_phase::checking) make_journal_and_record(st.rs);
    note_all_or_fail(st.rs, notes.data(), notes.size());
    for (std::size_t file : order) st.files[file].noted = true;
    for (std::size_t file : order) {
        if (file == 0) {
            if (st.nfp == nullptr) open_new_diary(st);
            write_runs(st, 0, st.nfp);
            continue;
        }
        dos::stream* fp = open_archive(st, st.files[file]);
        write_runs(st, file, fp);
        if (dos::fclose(fp) != 0) fail(run_cause::cant_write, st.files[file].name.c_str());
    }
    st.held.clear();
    st.runs.clear();
}

void hold(split_state& st, std::size_t file, const char* buf, std::size_t len) {
    if (!st.runs.empty() && st.runs.back().file == file) {
        st.runs.back().len += len;
    } else {
        st.runs.push_back(held_run{file, st.held.size(), len});
    }
    st.held.append(buf, len);
    if (st.held.size() >= look_ahead) write_held(st);
}

// The archive the walk has just named: looked at when the run first needs
// it, as the run will find it when it writes.
std::size_t named_archive(split_state& st) {
    const std::string name = st.walk.perge_file;
    const auto it = st.index.find(name);
    if (it != st.index.end()) return it->second;
    out_file f;
    f.name = name;
    if (dos::scan_end_mark(f.name.c_str(), &f.em) != 0) fail(run_cause::cant_open, f.name.c_str());
    run_cause cause = run_cause::cant_open;
    dos::identify(f.name.c_str(), &f.found);
    if (!can_append_archive(f.name.c_str(), f.found, f.em, &cause)) fail(cause, f.name.c_str());
    f.existed = f.em.size >= 0;
    if (f.existed && !index_archive(f.name.c_str(), f.em.data_end, &f.blocks)) fail(run_cause::cant_open, f.name.c_str());
    st.files.push_back(std::move(f));
    st.index.emplace(name, st.files.size() - 1);
    return st.files.size() - 1;
}

}  // namespace

bool can_append_archive(const char* name, const dos::file_id& id, const dos::end_mark& em, run_cause* cause) {
    const bool exists = id.kind != dos::file_kind::missing;
    if (exists && id.kind != dos::file_kind::regular) {
        *cause = run_cause::cant_open;
        return false;
    }
    // Another account's file, whatever its links (one planted at the
    // archive's name, say), is never written.
    if (exists && !run_account_owns(id)) {
        *cause = run_cause::archive_not_ours;
        return false;
    }
    if (exists && dos::access(name, 2) != 0) {
        *cause = run_cause::cant_open;
        return false;
    }
    if (em.data_after) {
        *cause = run_cause::archive_data_after;
        return false;
    }
    return true;
}

void split_diary(run_state& rs, dos::stream* fp, const char* new_diary, split_result* out, const char* owner_like) {
    split_state st(rs);
    st.walk = start_walk();
    st.owner_like = owner_like;
    st.files.push_back(out_file{});
    st.files[0].name = new_diary;
    st.held.reserve(look_ahead + 128);

    const char* buf = nullptr;
    std::size_t len = 0;
    while (next_piece(fp, &buf, &len)) {
        const piece p = walk_piece(st.walk, buf, len);
        if (p.fate == piece_fate::corrupt) {
            dos::fclose(fp);
            fail(run_cause::corrupt);
        }
        if (p.fate == piece_fate::archived) {
            if (p.starts_line && is_date_line(buf, len)) end_block(st);
            if (p.names_file) {
                dos::printf("Creating %s\n", st.walk.perge_file);
                ++st.rs.months;
                st.current = named_archive(st);
            }
            if (st.block.empty()) st.block_file = st.current;
            st.block.add(buf, len);
            hold(st, st.current, buf, len);
        } else {
            end_block(st);
            if (!st.new_diary_flag) {
                dos::printf("Updating DIARY.DRY\n");
                st.new_diary_flag = true;
            }
            // Once the new diary is noted and open, the lines that stay go
            // straight to it: none of its bytes are held any more.
            if (st.nfp != nullptr) {
                if (dos::fwrite_piece(buf, len, st.nfp) != 0) fail(run_cause::cant_write, st.files[0].name.c_str());
            } else {
                hold(st, 0, buf, len);
            }
        }
    }
    end_block(st);
    // The rest of the diary's bytes, after its end mark, read for its
    // checksum: DOS shows nothing after the first mark, so text there would
    // be lost from the new diary without a word.
    const bool read = !dos::ferror(fp) && dos::fbytes(fp, &out->read) == 0;
    dos::fclose(fp);
    if (!read) fail(run_cause::cant_read_diary);
    if (out->read.data_after) fail(run_cause::data_after_mark);

    out->archived = st.files.size() > 1;
    out->kept = st.new_diary_flag;
    // Nothing to archive, and nothing written yet: the diary stays the very
    // file it is, and nothing is made; a new diary that someone else left
    // goes, as it would before the run made its own.
    if (!out->archived && st.rs.phase == run_phase::checking) {
        dos::file_id stray;
        dos::identify(st.files[0].name.c_str(), &stray);
        if (stray.kind == dos::file_kind::regular) dos::unlink(st.files[0].name.c_str());
        out->written.clear();
        return;
    }
    // The new diary is made even when no line stays: it replaces the diary.
    if (!st.files[0].noted) st.runs.push_back(held_run{0, st.held.size(), 0});
    write_held(st);
    for (std::size_t i = 1; i < st.files.size(); ++i) {
        out_file& f = st.files[i];
        if (!f.written || f.em.marks == 0 || !f.existed) continue;
        dos::stream* afp = open_archive(st, f);
        for (int m = 0; m < f.em.marks; ++m)
            if (dos::fwrite_text("\x1a", 1, afp) != 0) fail(run_cause::cant_write, f.name.c_str());
        if (dos::fclose(afp) != 0) fail(run_cause::cant_write, f.name.c_str());
    }
    const char* made = st.files[0].name.c_str();
    const bool written = dos::fbytes(st.nfp, &out->made) == 0;
    if (dos::fclose(st.nfp) != 0 || !written) fail(run_cause::cant_write, made);
    st.nfp = nullptr;
    out->kept = st.new_diary_flag;
    out->made_id = st.files[0].id;
    out->written.clear();
    for (const out_file& f : st.files)
        if (f.written) out->written.push_back(written_file{f.name, f.id});
}
