// What a run would do, from the start-up checks to the lines that would
// stay, found by reading alone: nothing is opened for writing.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "driver/commit_record.h"
#include "driver/options.h"
#include "driver/purge_journal.h"
#include "driver/split_diary.h"
#include "driver/vantel.h"
#include "support/diskfree.h"
#include "support/get_date.h"
#include "support/getfsize.h"

namespace {

// Lines and bytes, as a text stream writes them, bound for one file.
struct tally {
    long long lines = 0;
    long long bytes = 0;
};

void count(tally& t, const char* buf, std::size_t len, bool line_start) {
    if (line_start) ++t.lines;
    t.bytes += static_cast<long long>(len) + (buf[len - 1] == '\n' ? 1 : 0);
}

// One unbroken run of lines bound for one archive, as the run announces it
// with "Creating".
struct archive_run {
    bool open = false;
    char name[32] = "";
    std::int32_t month = 0;
    std::int32_t year = 0;
    bool exists = false;
    tally t;
};

int would_stop(const char* format, const char* name) {
    std::printf(format, name);
    return 1;
}

void report(const archive_run& run) {
    std::printf("%s would get %lld line%s, %lld bytes (%s)\n", run.name, run.t.lines, run.t.lines == 1 ? "" : "s",
                run.t.bytes, run.exists ? "appended to the file there" : "a new file");
}

}  // namespace

int preview_diary() {
    const char* const file = diary_path;
    std::printf("vantel: a preview; nothing is written\n");
    print_drive('A');
    print_drive('C');
    char diary[300];
    if (!lock_and_find_diary(diary, sizeof diary)) return 1;
    if (std::strcmp(diary, file) != 0) std::printf("  %s is a link; its file would be replaced\n", file);

    commit_record stopped;
    const int committed = read_commit(&stopped);
    if (committed == 1) {
        std::printf("vantel: a run would first finish an earlier run that was stopped after its archives (%s)\n",
                    journal_path);
    } else if (committed < 0) {
        return would_stop("vantel:ERROR - can't undo an earlier run; %s stays\n", journal_path);
    } else if (journal_exists()) {
        std::printf("vantel: a run would first undo an earlier run that was stopped midway (%s)\n", journal_path);
    } else if (dos::access(temp_diary, 0) == 0) {
        return would_stop("vantel:ERROR - %s is left from an earlier run\n", temp_diary);
    }
    dos::file_id id;
    dos::identify(diary, &id);
    if (id.kind != dos::file_kind::missing && id.kind != dos::file_kind::regular)
        return would_stop("ERROR: %s is not accessible\n", file);
    const std::int64_t dry_size = getfsize(diary);
    if (dry_size == -1) return would_stop("ERROR: %s is not accessible\n", file);
    if (static_cast<std::uint64_t>(dry_size) >= diskfree(1)) {
        std::printf("ERROR: There is not enough room on\n");
        return would_stop("%s", "       the A drive to perge diary.dry\n");
    }

    get_date();
    dos::stream* fp = dos::fopen(diary, "r");
    if (fp == nullptr) return would_stop("vantel:ERROR - Cannot open %s\n", file);
    dos::end_mark em;
    if (dos::scan_end_mark(diary, &em) != 0) {
        dos::fclose(fp);
        return would_stop("%s", "vantel:ERROR - can't read diary.dry\n");
    }
    if (em.data_after) {
        dos::fclose(fp);
        return would_stop("%s", "vantel:ERROR - diary.dry has data after its end mark\n");
    }
    if (!can_replace(diary, id, false)) {
        dos::fclose(fp);
        return would_stop("vantel:ERROR - can't replace %s\n", file);
    }

    const std::int32_t current_month = dos::atoi(MONTH);
    const std::int32_t current_year = dos::atoi(YEAR);
    // Archives met before in this preview: an archive needed again gets no
    // second line end, and exists by then.
    std::set<std::string> met;
    archive_run run;
    tally kept;
    bool dateflag = false;
    bool dated = false;
    std::int32_t month = 0;
    std::int32_t year = 0;
    int status = 0;
    char buf[100];
    std::size_t len = 0;
    bool line_start = true;
    while (status == 0 && dos::fgets(buf, sizeof buf, fp, &len) != nullptr) {
        if (line_start && is_date_line(buf, len)) {
            dateflag = true;
            dated = date_fields(buf, len, &month, &year);
        } else if (!dateflag) {
            status = would_stop("%s", "vantel:ERROR - diary.dry is corrupt!\n");
            break;
        }
        const bool starts = line_start;
        line_start = buf[len - 1] == '\n';
        if (!(dated && is_purged(month, year, current_month, current_year))) {
            if (run.open) report(run);
            run.open = false;
            count(kept, buf, len, starts);
            continue;
        }
        if (!run.open || run.month != month || run.year != year) {
            if (run.open) report(run);
            run = archive_run{};
            run.open = true;
            run.month = month;
            run.year = year;
            form_perge_file(run.name, sizeof run.name, month, year);
            const bool first = met.insert(run.name).second;
            dos::end_mark am;
            if (dos::scan_end_mark(run.name, &am) != 0) {
                status = would_stop("\nvantel:ERROR - can't open %s\n", run.name);
                break;
            }
            if (am.data_after) {
                std::printf("vantel:ERROR - can't append to %s: it has data after its end mark\n", run.name);
                status = 1;
                break;
            }
            run.exists = am.size >= 0 || !first;
            if (first && am.last_data_byte >= 0 && am.last_data_byte != '\n') run.t.bytes += 2;
        }
        count(run.t, buf, len, starts);
    }
    if (status == 0 && dos::ferror(fp)) status = would_stop("%s", "vantel:ERROR - can't read diary.dry\n");
    dos::fclose(fp);
    if (status != 0) return status;
    if (run.open) report(run);
    std::printf("%s would keep %lld line%s, %lld bytes\n", file, kept.lines, kept.lines == 1 ? "" : "s", kept.bytes);
    return 0;
}
