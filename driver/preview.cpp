// What a run would do, from the start-up checks to the lines that would
// stay, found by reading alone: nothing is opened for writing. It walks the
// diary with the run's own checks and classifier, over drive A: and the
// diary as the run would find them once it has carried out the plan of the
// recovery (recovery.h) that the run makes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/archived_blocks.h"
#include "driver/floppy_lost.h"
#include "driver/options.h"
#include "driver/recovery.h"
#include "driver/run_files.h"
#include "driver/split_diary.h"
#include "driver/start_checks.h"
#include "driver/vantel.h"

namespace {

std::string upper(const char* name) {
    std::string s = name;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The end marks of an archive as the run would find it, once the recovery
// has cut it back (`left.undone_to`).
bool archive_as_found(const char* name, const recovery_leaves& left, dos::end_mark* em) {
    const auto it = left.undone_to.find(upper(name));
    if (it == left.undone_to.end()) return dos::scan_end_mark(name, em) == 0;
    const journal_record& rec = it->second;
    *em = dos::end_mark{};
    if (rec.length < 0) return true;  // the undo removes it
    if (dos::scan_end_mark(name, em, 0, rec.length - rec.marks) != 0) return false;
    em->size = rec.length;
    em->marks = rec.marks;
    return true;
}

// Lines and bytes, as a text stream writes them, bound for one file.
struct tally {
    long long lines = 0;
    long long bytes = 0;
};

void count(tally& t, const char* buf, std::size_t len, bool starts_line) {
    if (starts_line) ++t.lines;
    t.bytes += static_cast<long long>(len) + (buf[len - 1] == '\n' ? 1 : 0);
}

struct archive_tally {
    std::string name;
    bool existed = false;  // the file stood there before the run
    int last_byte = -1;    // its last byte before its end marks, as the run goes
    tally t;
    archived_blocks blocks;  // what it held before the run
};

void report(const archive_tally& a) {
    dos::printf("%s would get %lld line%s, %lld bytes (%s)\n", a.name.c_str(), a.t.lines, a.t.lines == 1 ? "" : "s",
                a.t.bytes, a.existed ? "appended to the file there" : "a new file");
}

int would_stop(run_cause cause, const char* name = nullptr) {
    print_cause(cause, name, message_to::output);
    return status_of(cause);
}

// Walks the diary's pieces as the split does, counting what each file would
// get. 0, or 1 after the message of a cause that would stop the run.
struct preview_walk {
    block_walk walk = start_walk();
    std::vector<archive_tally> archives;  // in the order first named
    archive_tally* open = nullptr;        // the archive the run has open
    tally kept;
    archive_block block;                  // the archived block being read
    std::size_t block_archive = 0;        // and its archive

    // Where the run stops at a block that its archive holds already.
    int end_block() {
        if (block.empty()) return 0;
        const archive_tally& a = archives[block_archive];
        if (a.blocks.holds(block)) {
            char what[archive_name_size + 64];
            describe_block(a.name.c_str(), block, what, sizeof what);
            return would_stop(run_cause::archived_before, what);
        }
        block.clear();
        return 0;
    }

    int step(const char* buf, std::size_t len, const recovery_leaves& left) {
        const piece p = walk_piece(walk, buf, len);
        if (p.fate == piece_fate::corrupt) return would_stop(run_cause::corrupt);
        if (p.fate == piece_fate::kept) {
            open = nullptr;
            count(kept, buf, len, p.starts_line);
            return end_block();
        }
        if (p.starts_line && is_date_line(buf, len)) {
            const int status = end_block();
            if (status != 0) return status;
        }
        if (p.names_file) open = nullptr;
        if (open == nullptr) {
            const int status = open_archive(left);
            if (status != 0) return status;
        }
        if (block.empty()) block_archive = static_cast<std::size_t>(open - archives.data());
        block.add(buf, len);
        count(open->t, buf, len, p.starts_line);
        open->last_byte = static_cast<unsigned char>(buf[len - 1]);
        return 0;
    }

    int open_archive(const recovery_leaves& left) {
        const char* name = walk.perge_file;
        for (archive_tally& a : archives)
            if (upper(a.name.c_str()) == upper(name)) open = &a;
        if (open == nullptr) {
            dos::end_mark em;
            if (!archive_as_found(name, left, &em)) return would_stop(run_cause::cant_open, name);
            run_cause cause = run_cause::cant_open;
            dos::file_id id;
            dos::identify(name, &id);
            if (!can_append_archive(name, id, em, &cause)) return would_stop(cause, name);
            archives.push_back(archive_tally{name, em.size >= 0, em.last_data_byte, {}, {}});
            if (em.size >= 0 && !index_archive(name, em.data_end, &archives.back().blocks))
                return would_stop(run_cause::cant_open, name);
            open = &archives.back();
        }
        // The run puts a line end after a last line that has none.
        if (open->last_byte >= 0 && open->last_byte != '\n') {
            open->t.bytes += 2;
            open->last_byte = '\n';
        }
        return 0;
    }

    // The run's one read: its pieces, then, at the end, what follows the
    // end mark.
    int read(dos::stream* fp, const recovery_leaves& left) {
        const char* buf = nullptr;
        std::size_t len = 0;
        while (next_piece(fp, &buf, &len)) {
            const int status = step(buf, len, left);
            if (status != 0) return status;
        }
        dos::stream_bytes seen;
        if (dos::ferror(fp) || dos::fbytes(fp, &seen) != 0) return would_stop(run_cause::cant_read_diary);
        return seen.data_after ? would_stop(run_cause::data_after_mark) : 0;
    }
};

}  // namespace

int preview_diary(run_state& rs) {
    dos::printf("vantel: a preview; nothing is written\n");
    const bool a_named = print_drive(rs.drives, 'A');
    if (!print_drive(rs.drives, 'C') || !a_named) return 1;
    print_dosbox_file(rs.drives);
    run_start st;
    run_cause cause = run_cause::locked;
    if (!take_locks(&st, lock_how::test, &cause) || !check_folders(&st, &cause))
        return would_stop(cause, st.cause_name);
    recovery_plan plan;
    plan_recovery(st.diary, &plan);
    if (rs.floppy_lost) {
        // What the give-up would do to the diary's side; what the run would
        // do after it, a preview then shows.
        give_up_plan give_up;
        if (!plan_give_up(plan, st.diary, &give_up)) return would_stop(give_up.cause, give_up.cause_name);
        dos::printf("vantel: a run would first give up the run that was stopped, whose floppy is not in drive A: (%s)\n",
                    give_up.rename_old_back ? "c:\\system\\VANTEL.OLD back in the diary's place; VANTEL.NEW and "
                                              "VANTEL.RUN deleted"
                    : give_up.delete_old    ? "VANTEL.NEW, VANTEL.OLD and VANTEL.RUN deleted; the diary as it is"
                                            : "VANTEL.NEW and VANTEL.RUN deleted; the diary as it is");
        dos::printf("vantel: after it, vantel -n shows what the run does\n");
        return 0;
    }
    const bool undoes = ::undoes(plan.row) || plan.row == recovery_row::journal_refused;
    const bool finishes = plan.row == recovery_row::finish || plan.row == recovery_row::finish_refused;
    // A refusal of what the run finds is said before anything else; one of
    // the undo or the finish once the run would have begun it.
    if (refuses(plan.row) && !undoes && !finishes) return would_stop(plan.cause, plan.cause_name);
    if (std::strcmp(st.diary, diary_path) != 0) dos::printf("  %s is a link; its file would be replaced\n", diary_path);
    if (undoes) {
        // Undone by the journal, or by the record's copy of it when the
        // journal is gone.
        char record[beside_path_size];
        beside_diary(st.diary, run_record_name, record, sizeof record);
        dos::printf("vantel: a run would first undo an earlier run that was stopped midway (%s)\n",
                    plan.row == recovery_row::undo_from_record ? record : journal_path);
    }
    if (finishes)
        dos::printf("vantel: a run would first finish an earlier run that was stopped after its archives (%s)\n",
                    journal_path);
    if (refuses(plan.row)) return would_stop(plan.cause, plan.cause_name);

    recovery_leaves left;
    leaves_of_plan(st.diary, plan, &left);
    if (!check_diary(&st, left, folder_probe::look_only, &cause))
        return would_stop(cause, cause == run_cause::diary_in_use ? st.cause_name : nullptr);

    preview_walk pw;
    int status = pw.read(st.fp, left);
    dos::fclose(st.fp);
    if (status == 0 && left.tail != nullptr) {
        dos::stream* tail = dos::fopen_from(left.tail, left.tail_from);
        if (tail == nullptr) return would_stop(run_cause::cannot_open_diary);
        status = pw.read(tail, left);
        dos::fclose(tail);
    }
    if (status == 0) status = pw.end_block();
    if (status != 0) return status;
    for (const archive_tally& a : pw.archives) report(a);
    // Nothing to archive: the diary is not rewritten, and keeps its bytes
    // as they stand (as the recovery leaves them).
    long long kept_bytes = pw.kept.bytes;
    if (pw.archives.empty()) {
        kept_bytes = dos::file_size(left.head);
        if (left.tail != nullptr) kept_bytes += dos::file_size(left.tail) - left.tail_from;
    }
    dos::printf("%s would keep %lld line%s, %lld bytes%s\n", diary_path, pw.kept.lines, pw.kept.lines == 1 ? "" : "s",
                kept_bytes, pw.archives.empty() ? " (not rewritten: nothing to archive)" : "");
    return 0;
}
