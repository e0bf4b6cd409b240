/*
 * Builds one log line from a run's status, month count and first message, clearing the run's flag
 * first so that a second call adds nothing.
 */
#include "driver/run_log.h"

#include <cstdio>
#include <ctime>

#include "platform/dos.h"

void log_run(run_state& rs, int status) {
    if (!rs.logged) return;
    rs.logged = false;  // once, however the run ends
    char when[40] = "";
    const std::time_t now = std::time(nullptr);
    // With no local time the stamp stays empty, and the line is still written.
    if (const std::tm* local = std::localtime(&now); local != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", local);
    char first[240] = "-";
    if (rs.error_line[0] != '\0') {
        std::snprintf(first, sizeof first, "%s", rs.error_line);
    } else if (!dos::first_printed_line(first, sizeof first) || first[0] == '\0') {
        std::snprintf(first, sizeof first, "-");
    }
    // Room for the longest line, 39 characters of time and 239 of message included, so its newline
    // is never cut off.
    char line[400];
    std::snprintf(line, sizeof line, "%s status=%d months=%d %s\n", when, status, rs.months, first);
    char why[300] = "";
    if (dos::append_run_log(line, why, sizeof why) < 0)
        std::fprintf(stderr, "vantel: warning: can't write the run log: %s\n", why);
}
