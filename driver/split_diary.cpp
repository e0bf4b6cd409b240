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
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/archived_blocks.h"
#include "driver/journal.h"
#include "driver/owners.h"
#include "driver/run_record.h"
#include "driver/run_files.h"

namespace {

// The most bytes held back before they are written, and the most blocks
// of the diary's stream they may keep from being read over: the blocks the
// look-ahead fills, and a few more for the CRs its text lacks.
constexpr std::size_t look_ahead = 2u << 20;
constexpr std::size_t most_blocks = look_ahead / dos::stream_block_size + 3;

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

// A run of held bytes bound for one file, where the split keeps them: in a
// block of the diary's stream that it holds, or in a copy of a piece that
// lay across two. Either the diary's own bytes, written as they stand, or
// text, each newline written as CR LF.
struct held_run {
    std::size_t file;
    const char* bytes;
    std::size_t size;
    bool as_is;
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

    dos::stream* fp = nullptr;  // the diary
    std::size_t held = 0;       // characters held
    std::vector<held_run> runs;
    // What keeps the held bytes where they lie: the stream's blocks, and
    // the copies of pieces that lay across two; how many blocks, and the
    // last block's bytes.
    std::vector<std::shared_ptr<const void>> pins;
    std::size_t blocks_pinned = 0;
    const char* pin_from = nullptr;
    const char* pin_to = nullptr;

    // The archived block being read, as the archive would get it, and its
    // archive: its bytes gathered only where the archive has blocks to
    // compare them with.
    bool block_open = false;
    archive_block block;
    std::size_t block_file = 0;
};

// The block just read is complete: the run stops, changing nothing, when
// its archive held that very block before the run (a diary saved back
// whole brings archived months back).
void end_block(split_state& st) {
    if (!st.block_open) return;
    st.block_open = false;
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
    dos::fno_sum(fp);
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
    for (const held_run& r : st.runs) {
        if (r.file != file || r.size == 0) continue;
        const int w = r.as_is ? dos::fwrite_as_is(r.bytes, r.size, fp) : dos::fwrite_text(r.bytes, r.size, fp);
        if (w != 0) fail(run_cause::cant_write, st.files[file].name.c_str());
    }
}

// The text of the held bytes that follow on for one file from the run `at`,
// as far as the journal's note keeps of them.
std::string head_text(const split_state& st, std::size_t at) {
    std::string text;
    const std::size_t file = st.runs[at].file;
    for (std::size_t i = at; i < st.runs.size() && st.runs[i].file == file && text.size() < note_head_size; ++i) {
        const held_run& r = st.runs[i];
        for (std::size_t k = 0; k < r.size && text.size() < note_head_size; ++k)
            if (!r.as_is || r.bytes[k] != '\r') text += r.bytes[k];
    }
    return text;
}

// Writes out what is held: the files it is bound for noted first, together.
void write_held(split_state& st) {
    std::vector<file_note> notes;
    std::vector<std::string> heads;  // the first text of each file noted
    heads.reserve(st.files.size());
    std::vector<std::size_t> order;  // the files of the held bytes, as first met
    std::vector<bool> seen(st.files.size(), false);
    for (std::size_t i = 0; i < st.runs.size(); ++i) {
        const held_run& r = st.runs[i];
        if (seen[r.file]) continue;
        seen[r.file] = true;
        order.push_back(r.file);
        out_file& f = st.files[r.file];
        if (!f.noted) {
            heads.push_back(head_text(st, i));
            notes.push_back(file_note{f.name.c_str(), f.existed ? f.em.marks : 0, heads.back().data(),
                                      heads.back().size(),
                                      f.existed && f.em.last_data_byte >= 0 && f.em.last_data_byte != '\n'});
        }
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
    st.held = 0;
    st.runs.clear();
    st.pins.clear();
    st.blocks_pinned = 0;
    st.pin_from = st.pin_to = nullptr;
}

// Holds a piece back where it lies: its block kept from being read over
// (or, for a piece that lay across two blocks, a copy of it kept).
void hold(split_state& st, std::size_t file, const dos::text_piece& p) {
    const char* at = p.bytes;
    const std::less<const char*> before;
    if (st.pin_from == nullptr || before(at, st.pin_from) || before(st.pin_to, at + p.size)) {
        std::shared_ptr<const void> pin = dos::fpin(st.fp);
        if (pin != nullptr) {
            st.pin_from = static_cast<const char*>(pin.get());
            st.pin_to = st.pin_from + dos::stream_block_size;
            ++st.blocks_pinned;
        } else {
            // A copy, which leaves the block pinned last as it is: the
            // pieces after it lie there again.
            auto copy = std::make_shared<const std::string>(p.bytes, p.size);
            at = copy->data();
            pin = std::move(copy);
        }
        st.pins.push_back(std::move(pin));
    }
    held_run* last = st.runs.empty() ? nullptr : &st.runs.back();
    if (last != nullptr && last->file == file && last->as_is == p.as_is && last->bytes + last->size == at) {
        last->size += p.size;
    } else {
        st.runs.push_back(held_run{file, at, p.size, p.as_is});
    }
    st.held += p.len;
    if (st.held >= look_ahead || st.blocks_pinned >= most_blocks) write_held(st);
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
    st.fp = fp;

    dos::text_piece text;
    while (next_piece(fp, &text)) {
        const piece p = walk_piece(st.walk, text);
        if (p.fate == piece_fate::corrupt) {
            dos::fclose(fp);
            fail(run_cause::corrupt);
        }
        if (p.fate == piece_fate::archived) {
            if (p.starts_line && is_date_line(text.bytes, text.len)) end_block(st);
            if (p.names_file) {
                dos::printf("Creating %s\n", st.walk.perge_file);
                ++st.rs.months;
                st.current = named_archive(st);
            }
            if (!st.block_open) {
                st.block_file = st.current;
                st.block_open = true;
            }
            if (!st.files[st.block_file].blocks.at.empty()) {
                st.block.add(text);
                hold(st, st.current, text);
                continue;
            }
            hold(st, st.current, text);
            // The lines after it that go to the same archive, with it: the
            // archive has no blocks of its own to compare them with.
            if (walk_lines(st.walk, fp, &text)) hold(st, st.current, text);
        } else {
            end_block(st);
            if (!st.new_diary_flag) {
                dos::printf("Updating DIARY.DRY\n");
                st.new_diary_flag = true;
            }
            // Once the new diary is noted and open, the lines that stay go
            // straight to it: none of its bytes are held any more.
            const auto keep = [&st](const dos::text_piece& kept) {
                if (st.nfp == nullptr) return hold(st, 0, kept);
                // Lines of text may be many, each newline written as CR LF.
                const int w = kept.as_is ? dos::fwrite_piece(kept, st.nfp)
                                         : dos::fwrite_text(kept.bytes, kept.size, st.nfp);
                if (w != 0) fail(run_cause::cant_write, st.files[0].name.c_str());
            };
            keep(text);
            // And the lines after it that stay too, with it.
            if (walk_lines(st.walk, fp, &text)) keep(text);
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
    if (!st.files[0].noted) st.runs.push_back(held_run{0, nullptr, 0, false});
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
