// The commit: the point after which a stopped run is finished, not undone.
#include "driver/commit.h"

#include <cstring>

#include "driver/journal.h"
#include "driver/old_diary.h"
#include "driver/run_end.h"
#include "driver/run_files.h"

old_name commit_run(run_state& rs, const run_record& rec, const char* diary, std::vector<dos::sync_target> flush) {
    const beside_names names(diary);
    char draft[beside_path_size];
    beside_diary(diary, run_record_draft, draft, sizeof draft);
    if (write_record_draft(diary, rec, record_flush::by_caller) != 0) fail(run_cause::cant_write, names.record);
    dos::sync_target t;
    t.dos_path = draft;
    dos::identify(draft, &t.id);
    flush.push_back(t);
    std::vector<int> results(flush.size(), 0);
    if (dos::sync_together(flush.data(), flush.size(), results.data()) != 0) {
        const char* failed = names.record;
        for (std::size_t i = 0; i < flush.size(); ++i) {
            if (results[i] == 0) continue;
            failed = !flush[i].folder ? flush[i].dos_path : flush[i].dos_path[0] == 'a' ? "drive A:" : names.record;
            break;
        }
        fail(run_cause::cant_write, failed);
    }
    // The second name before the commit takes effect: a committed record
    // has its old diary beside it, unless the file system takes no hard
    // links (FAT): then the run goes on without it, and the last look
    // before the rename is all there is.
    const int linked = dos::link(diary, names.old);
    if (linked < 0) fail(run_cause::cant_write, names.old);
    const record_placed placed = place_record_draft(diary);
    if (placed == record_placed::not_placed) fail(run_cause::cant_write, names.record);
    // From here on, a run that is stopped is finished by the next one, from
    // what the record names.
    enter_phase(rs, run_phase::committed);
    if (placed == record_placed::not_forced) fail(run_cause::cant_move);
    return linked == 0 ? old_name::kept : old_name::none;
}

[[noreturn]] void take_back_commit(run_state& rs, const run_record& committed, const char* diary, run_cause cause) {
    // (Held, the file would keep the run's own opens of VANTEL.OLD waiting.)
    dos::release_holds();
    run_record back = rs.record;
    back.read = committed.read;
    back.has_read_sum = committed.has_read_sum;
    back.read_sum = committed.read_sum;
    back.sums = committed.sums;
    rs.record = back;
    const beside_names names(diary);
    // Not on the disk for sure: left for the next run, which finishes the
    // run or undoes it by the record that it finds.
    if (commit_run_record(diary, back) != record_placed::on_disk) fail(run_cause::cant_write, names.record);
    enter_phase(rs, run_phase::journaled);
    // (Should it stay, the undo tries again.)
    remove_old_diary(back, diary);
    fail(cause);
}
