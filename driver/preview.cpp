// What a run would do, from the start-up checks to the lines that would
// stay, found by reading alone: nothing is opened for writing. It walks the
// diary with the run's own checks and classifier, over drive A: and the
// diary as the run would find them once it has undone or finished a run
// that was stopped.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/old_diary.h"
#include "driver/options.h"
#include "driver/replacement.h"
#include "driver/purge_journal.h"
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

// Drive A: as the undo of a stopped run would leave it: each file the
// journal names at the length its first record gives.
struct undo_view {
    std::map<std::string, journal_record> first;  // by upper-case name
    std::vector<std::string> names;               // the names as written
    std::uint64_t freed = 0;                      // bytes the undo frees
};

bool note_record(const journal_record& rec, void* ctx) {
    auto* view = static_cast<undo_view*>(ctx);
    view->names.emplace_back(rec.name);
    // Read from the last record to the first: the first record wins.
    view->first[upper(rec.name)] = journal_record{rec.length, rec.marks, nullptr};
    return true;
}

// The end marks of an archive as the run would find it.
bool archive_as_found(const char* name, const undo_view& view, dos::end_mark* em) {
    const auto it = view.first.find(upper(name));
    if (it == view.first.end()) return dos::scan_end_mark(name, em) == 0;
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
};

void report(const archive_tally& a) {
    dos::printf("%s would get %lld line%s, %lld bytes (%s)\n", a.name.c_str(), a.t.lines, a.t.lines == 1 ? "" : "s",
                a.t.bytes, a.existed ? "appended to the file there" : "a new file");
}

int would_stop(run_cause cause, const char* name = nullptr) {
    print_cause(cause, name);
    return 1;
}

// Walks the diary's pieces as the split does, counting what each file would
// get. 0, or 1 after the message of a cause that would stop the run.
struct preview_walk {
    block_walk walk = start_walk();
    std::vector<archive_tally> archives;  // in the order first named
    archive_tally* open = nullptr;        // the purge file the run has open
    tally kept;

    int step(const char* buf, std::size_t len, const undo_view& view) {
        const piece p = walk_piece(walk, buf, len);
        if (p.fate == piece_fate::corrupt) return would_stop(run_cause::corrupt);
        if (p.fate == piece_fate::kept) {
            open = nullptr;
            count(kept, buf, len, p.starts_line);
            return 0;
        }
        if (p.names_file) open = nullptr;
        if (open == nullptr) {
            const int status = open_archive(view);
            if (status != 0) return status;
        }
        count(open->t, buf, len, p.starts_line);
        open->last_byte = static_cast<unsigned char>(buf[len - 1]);
        return 0;
    }

    int open_archive(const undo_view& view) {
        const char* name = walk.perge_file;
        for (archive_tally& a : archives)
            if (upper(a.name.c_str()) == upper(name)) open = &a;
        if (open == nullptr) {
            dos::end_mark em;
            if (!archive_as_found(name, view, &em)) return would_stop(run_cause::cant_open, name);
            run_cause cause = run_cause::cant_open;
            if (!can_append_archive(name, em, &cause)) return would_stop(cause, name);
            archives.push_back(archive_tally{name, em.size >= 0, em.last_data_byte, {}});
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
    int read(dos::stream* fp, const undo_view& view) {
        char buf[100];
        std::size_t len = 0;
        while (dos::fgets(buf, sizeof buf, fp, &len) != nullptr) {
            const int status = step(buf, len, view);
            if (status != 0) return status;
        }
        dos::stream_bytes seen;
        if (dos::ferror(fp) || dos::fbytes(fp, &seen) != 0) return would_stop(run_cause::cant_read_diary);
        return seen.data_after ? would_stop(run_cause::data_after_mark) : 0;
    }
};

// The file `id` as the run would find it once the recovery has deleted the
// old diary that a stopped run kept: one name fewer, when VANTEL.OLD is the
// run's own second name of it.
dos::file_id without_old_name(const run_record& rec, const char* diary, dos::file_id id) {
    dos::file_id old;
    if (find_old_diary(&rec, diary, &old) == old_diary::runs && id.kind == dos::file_kind::regular &&
        old.device == id.device && old.inode == id.inode && id.links > 1)
        --id.links;
    return id;
}

}  // namespace

int preview_diary() {
    dos::printf("vantel: a preview; nothing is written\n");
    const bool a_named = print_drive('A');
    if (!print_drive('C') || !a_named) return 1;
    run_start st;
    run_cause cause = run_cause::locked;
    if (!find_earlier_run(&st, true, &cause)) return would_stop(cause, st.cause_name);
    if (std::strcmp(st.diary, diary_path) != 0) dos::printf("  %s is a link; its file would be replaced\n", diary_path);

    undo_view view;
    diary_source src;
    char old_name[320] = "";
    src.head = st.diary;
    bool temp_left = dos::access(temp_diary, 0) == 0;
    const dos::file_id* replace_id = nullptr;
    dos::file_id to_replace;
    finish_plan plan;
    if (st.earlier == earlier_run::midway) {
        dos::printf("vantel: a run would first undo an earlier run that was stopped midway (%s)\n", journal_path);
        if (!read_journal(st.record, st.diary, note_record, &view)) return would_stop(run_cause::cant_undo_earlier);
        const auto tmp = view.first.find(upper(temp_diary));
        if (tmp != view.first.end()) temp_left = tmp->second.length >= 0;
        for (const std::string& name : view.names) {
            const auto& rec = view.first[upper(name.c_str())];
            const std::int64_t now = dos::file_size(name.c_str());
            if (name[0] == 'a' && now > rec.length) view.freed += static_cast<std::uint64_t>(now - std::max<std::int64_t>(rec.length, 0));
        }
        dos::identify(st.diary, &to_replace);
        to_replace = without_old_name(st.record, st.diary, to_replace);
        replace_id = &to_replace;
    } else if (st.earlier == earlier_run::committed) {
        dos::printf("vantel: a run would first finish an earlier run that was stopped after its archives (%s)\n",
                    journal_path);
        enter_phase(run_phase::finishing);
        if (!plan_finish(st.record, st.diary, &plan, &cause)) return would_stop(cause, plan.replacement);
        enter_phase(run_phase::checking);
        char id[17];
        if (journal_id(id, sizeof id) && std::strcmp(id, st.record.id) == 0) {
            const std::int64_t tmp_size = dos::file_size(temp_diary);
            if (tmp_size > 0) view.freed = static_cast<std::uint64_t>(tmp_size);
            temp_left = false;
        }
        if (plan.state != stopped_diary::replaced) {
            src.head = plan.replacement;
            if (plan.state == stopped_diary::grown) {
                src.tail = st.diary;
                src.tail_from = st.record.read.size;
            }
            if (plan.state != stopped_diary::missing) {
                to_replace = without_old_name(st.record, st.diary, plan.diary_now);
                replace_id = &to_replace;
            }
        } else if (plan.carry_from >= 0) {
            // The entries appended to the old diary that the finish carries.
            old_diary_path(st.diary, old_name, sizeof old_name);
            src.tail = old_name;
            src.tail_from = plan.carry_from;
        }
    }
    if (!check_diary(&st, src, temp_left, view.freed, replace_id, false, &cause)) return would_stop(cause);

    preview_walk pw;
    int status = pw.read(st.fp, view);
    dos::fclose(st.fp);
    if (status == 0 && src.tail != nullptr) {
        dos::stream* tail = dos::fopen_from(src.tail, src.tail_from);
        if (tail == nullptr) return would_stop(run_cause::cannot_open_diary);
        status = pw.read(tail, view);
        dos::fclose(tail);
    }
    if (status != 0) return status;
    for (const archive_tally& a : pw.archives) report(a);
    dos::printf("%s would keep %lld line%s, %lld bytes\n", diary_path, pw.kept.lines, pw.kept.lines == 1 ? "" : "s",
                pw.kept.bytes);
    return 0;
}
