// Every early end of a run: its message, and the action of its phase.
#include "driver/run_end.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/journal.h"
#include "driver/run_files.h"
#include "driver/run_log.h"
#include "platform/dos.h"
#include "support/diskfree.h"
#include "support/getfsize.h"
#include "support/pcredit.h"

namespace {

// The run that the exit action was registered with; null before any.
run_state* registered_run() { return static_cast<run_state*>(dos::exit_action_context()); }

// A failure of the diary's replacement: the run is at its end, and shows
// the end as a whole run does.
bool runs_on(run_cause cause, run_phase phase) {
    // Both failures end like a whole run only once the replacement is under way. With cant_move in
    // the checking or finishing phase this is false, and fail goes straight to the log and the
    // exit; in the journaled phase it is true, and fail undoes the run before the closing notice.
    return (cause == run_cause::cant_move || cause == run_cause::cant_delete) && phase != run_phase::checking &&
           phase != run_phase::finishing;
}

// What the phase requires of the run's files when the run ends early.
void end_action(int status, void* context) {
    // The exit action carries a bare pointer, null when no run was registered, so there is nothing
    // to undo.
    if (context == nullptr) return;
    run_state& rs = *static_cast<run_state*>(context);
    // Only the journaled phase is undone, and only on a failing status. A run that ends with
    // status 0, or that has moved to another phase, keeps its files as they are. The phase still
    // reads journaled while undo_run works, so a message printed from inside it gets the wording
    // of an undone run.
    if (status != 0 && rs.phase == run_phase::journaled) undo_run(rs);
    // Makes a second call harmless: fail may call this by hand before dos::exit, and with the
    // phase back at checking the undo can't run twice. Anything that needs the real phase, such as
    // the choice of message, must come before this.
    rs.phase = run_phase::checking;
}

}  // namespace

// Returns a printf format, not finished text. The formats written out below take at most one %s,
// and callers pass exactly one string, which printf ignores where there is no conversion. A new
// message must keep to that: a second %s would read an argument that isn't there.
const char* message_of(run_cause cause, run_phase in) {
    // True just in the phase whose failing exit undoes the run in end_action. The message is
    // printed before that undo happens, so this foretells it.
    const bool undone = in == run_phase::journaled;
    switch (cause) {
        case run_cause::drive_name_too_long:
            return "vantel:ERROR - %s is longer than this host allows\n";
        case run_cause::drive_name_tilde:
            return "vantel:ERROR - %s begins with ~, which is not expanded there (a systemd environment file or "
                   "quotes keep it as it is): give the folder's whole path\n";
        case run_cause::dosbox_config:
            return "vantel:ERROR - %s\n";
        case run_cause::locked:
            return "vantel:ERROR - another vantel run is using drive A: or the diary\n";
        case run_cause::cant_lock:
            return "vantel:ERROR - can't lock %s; nothing was read or written\n";
        case run_cause::record_unreadable:
            return "vantel:ERROR - can't read %s, the record of an earlier run\n";
        case run_cause::journal_not_ours:
            return "vantel:ERROR - a:VANTEL.JNL is not from a run of this diary: the floppy holds a stopped run of "
                   "another diary, to be finished where it was started; nothing was changed\n";
        case run_cause::floppy_missing:
            return "vantel:ERROR - the floppy of the run that was stopped is not in drive A:; put it in and run "
                   "again\n";
        case run_cause::journal_missing:
            return "vantel:ERROR - the journal of the run that was stopped is missing from drive A:; nothing was "
                   "changed\n";
        case run_cause::old_left:
            return "vantel:ERROR - %s is left from an earlier run, or is not vantel's: compare it with "
                   "c:\\system\\diary.dry, copy what is missing, then delete it; nothing was changed\n";
        case run_cause::old_not_ours:
            return "vantel:ERROR - %s is not the old diary that vantel kept there; it was left as it is: move it "
                   "away and run again\n";
        case run_cause::cant_undo_earlier:
            return "vantel:ERROR - can't undo an earlier run; a:VANTEL.JNL stays\n";
        case run_cause::temp_left:
            return "vantel:ERROR - a:ndiary.tmp is left from an earlier run\n";
        case run_cause::not_accessible:
            return "ERROR: c:\\system\\diary.dry is not accessible\n";
        case run_cause::no_room:
            return "ERROR: There is not enough room on\n       the A drive to perge diary.dry\n";
        case run_cause::cannot_open_diary:
            return "vantel:ERROR - Cannot open c:\\system\\diary.dry\n";
        case run_cause::cant_read_diary:
            return "vantel:ERROR - can't read diary.dry\n";
        case run_cause::data_after_mark:
            return "vantel:ERROR - diary.dry has data after its end mark\n";
        case run_cause::cant_replace:
            return "vantel:ERROR - can't replace c:\\system\\diary.dry\n";
        case run_cause::corrupt:
            return "vantel:ERROR - diary.dry is corrupt!\n";
        case run_cause::cant_open:
            return "\nvantel:ERROR - can't open %s\n";
        case run_cause::cant_write:
            // While checking there is nothing for a next run to finish, and in the journaled phase
            // the run is undone, so both get the plain text. The other phases promise that the
            // next run completes the work.
            return in == run_phase::checking || undone ? "vantel:ERROR - can't write %s\n"
                                                       : "vantel:ERROR - can't write %s; the next run will finish it\n";
        case run_cause::archive_data_after:
            return "vantel:ERROR - can't append to %s: it has data after its end mark\n";
        case run_cause::cant_move:
            // Here checking and journaled share the text that nothing was archived; a later phase
            // leaves the move to the next run.
            return undone || in == run_phase::checking
                       ? "vantel:ERROR - can't move VANTEL.NEW to c:\\system\\diary.dry; nothing was archived\n"
                       : "vantel:ERROR - can't move VANTEL.NEW to c:\\system\\diary.dry; the next run will "
                            "finish it\n";
        case run_cause::diary_changed:
            return "vantel:ERROR - c:\\system\\diary.dry changed during the run; nothing was archived\n";
        case run_cause::old_kept:
            return "vantel:ERROR - c:\\system\\diary.dry was changed during the run; its old text is kept as %s\n";
        case run_cause::cant_delete:
            // Journaled alone picks the first text; unlike the two causes above, checking is not
            // tested for.
            return undone ? "vantel:ERROR - can't delete %s; nothing was archived\n"
                          : "vantel:ERROR - can't delete %s; the next run will finish it\n";
        case run_cause::finish_not_archived:
            return "vantel:ERROR - can't finish the run that was stopped: c:\\system\\diary.dry is not the file it "
                   "archived\nvantel: its archives on A: are complete; a:VANTEL.JNL names the diary it was for\n";
        case run_cause::finish_name_too_long:
            return "vantel:ERROR - can't finish the run that was stopped: c:\\system\\diary.dry has too long a "
                   "name\nvantel: its archives on A: are complete; VANTEL.NEW beside the diary's file holds the lines "
                   "that were to stay\n";
        case run_cause::finish_changed_since:
            return "vantel:ERROR - can't finish the run that was stopped: c:\\system\\diary.dry was changed "
                   "since\nvantel: its archives on A: are complete; %s holds the lines that were to stay\n";
        case run_cause::finish_new_damaged:
            return "vantel:ERROR - can't finish the run that was stopped: %s is damaged or missing\nvantel: its "
                   "archives on A: are complete; the diary is as that run found it\n";
        case run_cause::finish_new_damaged_changed:
            return "vantel:ERROR - can't finish the run that was stopped: %s is damaged or missing, and "
                   "c:\\system\\diary.dry was changed since\nvantel: its archives on A: are complete; compare the "
                   "diary with them before anything else\n";
        case run_cause::finish_changed_meanwhile:
            return "vantel:ERROR - c:\\system\\diary.dry changed while the run that was stopped was finished; run "
                   "again\n";
        case run_cause::getdfree_failed:
            // This text and the next come from the support headers and are used as formats too, so
            // a percent sign in them would be read as a conversion.
            return diskfree_error;
        case run_cause::fstat_failed:
            return getfsize_error;
        case run_cause::folder_open:
            return "vantel:ERROR - other accounts can write the diary's folder, and a run obeys the files it finds "
                   "there; as the folder's owner, run\n  chmod go-w %s\nand run again; nothing was changed\n";
        case run_cause::no_floppy_to_give_up:
            return "vantel:ERROR - --floppy-lost: no run that was stopped is waiting for its floppy; nothing was "
                   "changed\n";
        case run_cause::cant_give_up:
            return "vantel:ERROR - can't give up the run that was stopped: %s; nothing was changed\n";
        // This message and the others about a file open in another program start without the word
        // ERROR. They are the causes to which status_of gives 75, so a new one of this kind needs
        // an entry in both switches.
        case run_cause::diary_in_use:
            // The %s directly follows a word, so a caller's text must bring its own leading space
            // or punctuation. With no name, print_cause puts in an empty string and the sentence
            // still reads whole.
            return "vantel: c:\\system\\diary.dry is open in another program%s; nothing was changed; run again when "
                   "it is closed\n";
        case run_cause::diary_opened:
            return "vantel: c:\\system\\diary.dry was opened by another program during the run; nothing was "
                   "changed; run again when it is closed\n";
        case run_cause::old_held:
            return "vantel: the diary's old file, kept as %s, is still open in another program; the diary holds "
                   "what was written to it so far, and the next run carries what is written to it since; run "
                   "again when it is closed\n";
        case run_cause::opened_in_carry:
            return "vantel: c:\\system\\diary.dry was opened by another program while the run carried into it what "
                   "was written to its old file, kept as %s; the next run carries the rest; run again when it is "
                   "closed\n";
        case run_cause::open_at_carry:
            return "vantel: c:\\system\\diary.dry is open in another program, and what was written to its old file, "
                   "kept as %s, is still to be carried into it; the next run carries it; run again when it is "
                   "closed\n";
        case run_cause::held_at_rename:
            return "vantel: c:\\system\\diary.dry is open in another program, which keeps the new diary from its "
                   "place; the run is kept, and the next run finishes it; run again when it is closed\n";
        case run_cause::archived_before:
            return "vantel:ERROR - %s: the diary holds months that were archived before (saved back whole?); take "
                   "them out of the diary and run again; nothing was changed\n";
        case run_cause::archive_not_ours:
            return "vantel:ERROR - %s belongs to another account; vantel appends only to archives of its own "
                   "account: move it away, or run vantel as its owner; nothing was archived\n";
        case run_cause::not_owners:
            return "vantel:ERROR - %s was not made by the diary's owner, or others can read it; vantel leaves it "
                   "alone: look at it, move it away and run again; nothing was changed\n";
    }
    // Reached only by a value that no case names. The switch has no default, so a compiler that
    // checks enum switches can warn when a new cause lacks its message.
    return "vantel:ERROR\n";
}

namespace {

// The DOS name that a cause's message is about, when it is a file's or a
// drive's: `name` where it is a DOS path, else the one the message names.
const char* dos_name_of(run_cause cause, const char* name) {
    // Decides whether print_host_line adds its line: a null result means none.
    switch (cause) {
        case run_cause::cant_open:
        case run_cause::cant_write:
        case run_cause::cant_delete:
        case run_cause::record_unreadable:
            // Takes a letter and a colon as the sign of a DOS path: a:APR25.DRY passes, /home/u/x
            // gives null. An empty name stops at the isalpha test, so name[1] is not read past the
            // end. The cast matters because isalpha is undefined for negative char values.
            return name != nullptr && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' ? name
                                                                                                             : nullptr;
        case run_cause::getdfree_failed:
        case run_cause::no_room:
            // A bare drive with nothing after the colon, which makes print_host_line show the
            // drive's folder instead of a file.
            return "a:";
        case run_cause::not_accessible:
        case run_cause::cannot_open_diary:
        case run_cause::cant_read_diary:
        case run_cause::cant_replace:
        case run_cause::cant_move:
        case run_cause::fstat_failed:
            // These causes concern the diary whatever name the caller passed, so that name is
            // ignored.
            return diary_path;
        default:
            return nullptr;
    }
}

#ifndef _WIN32
// The system's reasons that tell of the file or its drive; others (a
// missing file, say, which the run's own looks leave behind) may be a
// reason of an earlier call's and are not shown.
const char* reason_of(int err) {
    // Returns the system's text for a listed reason, else null. ENOENT, for example, gives null,
    // and the host line then ends after the path. The text may lie in a buffer that strerror
    // reuses, so it is to be printed at once, not kept.
    switch (err) {
        case ENOSPC:
#ifdef EDQUOT
        // Not every system defines this constant, hence the guard, as with ELOOP below.
        case EDQUOT:
#endif
        case EROFS:
        case EACCES:
        case EPERM:
        case EIO:
        case ENOTDIR:
        case EISDIR:
        case ENAMETOOLONG:
#ifdef ELOOP
        case ELOOP:
#endif
        case EFBIG:
        case ENXIO:
        case ENODEV:
        case EBUSY:
        case EMFILE:
        case ENFILE:
            return std::strerror(err);
        default:
            return nullptr;
    }
}
#endif

// "vantel: A: is /home/u/floppy: No such file or directory", or
// "vantel: a:APR25.DRY is /home/u/floppy/APR25.DRY: No space left on device".
void print_host_line(run_cause cause, const char* name, int err) {
    const char* dos_name = dos_name_of(cause, name);
    if (dos_name == nullptr) return;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_name[0])));
    char folder[1024];
    bool exists = false;
    // Without a folder for the drive there is nothing useful to add, and the main message, already
    // printed, stands alone.
    if (!dos::drive_folder(letter, folder, sizeof folder, &exists)) return;
    if (!exists) {
        // The reason is written from ENOENT itself, not from err: the missing folder was found
        // just now, while err dates from the failure that is being reported.
        dos::eprintf("vantel: %c: is %s: %s\n", letter, folder, std::strerror(ENOENT));
        return;
    }
#ifdef _WIN32
    // The layer there reports the system's failures by its own answers,
    // not through errno: whatever errno holds is no reason of this one.
    static_cast<void>(err);
    const char* why = nullptr;
#else
    const char* why = reason_of(err);
#endif
    char host[1024];
    // For "a:" the character at index 2 is the terminator, so no file is looked up and the folder
    // is shown. For a:APR25.DRY it is 'A', and the file's host path is asked for; if that fails,
    // the line falls back to the folder.
    const bool mapped = dos_name[2] != '\0' && dos::host_path(dos_name, true, host, sizeof host);
    if (mapped)
        dos::eprintf("vantel: %s is %s%s%s\n", dos_name, host, why != nullptr ? ": " : "", why != nullptr ? why : "");
    else
        dos::eprintf("vantel: %c: is %s%s%s\n", letter, folder, why != nullptr ? ": " : "", why != nullptr ? why : "");
}

}  // namespace

void print_cause(run_cause cause, const char* name, message_to to) {
    // Saved before anything else, since the printing and lookups below may change errno and the
    // host line would then give a wrong reason.
    const int err = errno;
    const run_state* rs = registered_run();
    // Before any run is registered the phase counts as checking, which picks the texts that
    // promise no later finish.
    const char* format = message_of(cause, rs != nullptr ? rs->phase : run_phase::checking);
    // Passing null for %s is undefined, so a missing name becomes an empty string. The host line
    // gets the original pointer, because dos_name_of tests for null itself.
    const char* text = name != nullptr ? name : "";
    // On this path the message goes out alone, without the host line.
    if (to == message_to::output) {
        dos::printf(format, text);
        return;
    }
    dos::eprintf(format, text);
    print_host_line(cause, name, err);
}

// Sets the phase and registers the run with the exit action, so from here on registered_run finds
// it. Only the address is kept: rs must live until the process ends.
void enter_phase(run_state& rs, run_phase next) {
    rs.phase = next;
    dos::set_exit_action(end_action, &rs);
}

// Registers the run while leaving its phase as it is, so that a failure before the first
// enter_phase already finds it.
void set_up_run_end(run_state& rs) { dos::set_exit_action(end_action, &rs); }

// Depends on the cause alone, not on the phase, so fail can call it after end_action has reset the
// phase. The 75 marks an end where running again after the other program closes the file is the
// remedy; everything else is 1.
int status_of(run_cause cause) {
    switch (cause) {
        case run_cause::diary_in_use:
        case run_cause::diary_opened:
        case run_cause::old_held:
        case run_cause::opened_in_carry:
        case run_cause::held_at_rename:
        case run_cause::open_at_carry:
            return 75;
        default:
            return 1;
    }
}

void fail(run_cause cause, const char* name) {
    // Must come first: it needs errno as the failure left it and the phase as it was then.
    print_cause(cause, name);
    run_state* rs = registered_run();
    // Only the first failure is kept for the log; one raised later, say while the run is being
    // undone, leaves the line alone.
    if (rs != nullptr && rs->error_line[0] == '\0') {
        // The message's first line, for the run log.
        char text[sizeof rs->error_line + 64];
        std::snprintf(text, sizeof text, message_of(cause, rs->phase), name != nullptr ? name : "");
        // Some messages open with a newline, as cant_open does; without this skip their first line
        // would be empty.
        const char* first = text + std::strspn(text, "\n");
        // Null when the message has no newline, or was cut before it by the buffer's size; then
        // all that is left is taken. For no_room the kept line is "ERROR: There is not enough room
        // on", without its second half.
        const char* end = std::strchr(first, '\n');
        const int len = end != nullptr ? static_cast<int>(end - first) : static_cast<int>(std::strlen(first));
        std::snprintf(rs->error_line, sizeof rs->error_line, "%.*s", len, first);
    }
    // Let go first: a file held would keep the undo's own opens waiting,
    // and another program's.
    dos::release_holds();
    // Here the run's end is carried out by hand, so that any undo is complete before the pause and
    // the notice are shown. Other failures leave it to the exit action.
    if (rs != nullptr && runs_on(cause, rs->phase)) {
        dos::close_all_streams();
        end_action(1, rs);
        if (rs->end == end_show::pause_and_notice) {
            dos::sleep(2);
            pcredit("Vantelsweep");
        }
    }
    // Logged before the exit, once error_line is filled in; without a registered run there is no
    // log entry.
    if (rs != nullptr) log_run(*rs, status_of(cause));
    dos::exit(status_of(cause));
}
