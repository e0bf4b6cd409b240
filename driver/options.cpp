// The command line and the help text.
#include "driver/options.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "driver/dosbox_drives.h"
#include "driver/run_end.h"
#include "platform/dos.h"

namespace {

// Returns false in every case, so a caller can print the message and fail in one return statement.
// The synopsis brings its own line end, which is why the format has none after it.
bool refuse(const char* what, const char* arg) {
    std::fprintf(stderr, "vantel: %s '%s'\n%s", what, arg, usage_line);
    return false;
}

}  // namespace

// Sets fields as it meets them and never resets `opts`, so the caller passes a freshly made
// run_options. After a false return, options read before the bad argument are still set. Which
// options go together is not checked here: `-h -n` sets both flags.
bool parse_options(int argc, char** argv, run_options* opts) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The order of the tests matters: an empty argument fails at arg[0], before arg[1] would
        // be read past its end. A lone "-" is refused as an operand, and so is whatever follows
        // "--", even "-n".
        if (options_end || arg[0] != '-' || arg[1] == '\0') return refuse("unexpected argument", arg);
        // Tested ahead of the long options, which would otherwise refuse "--" as unknown.
        if (std::strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (arg[1] == '-') {
            if (std::strcmp(arg, "--help") == 0) {
                opts->help = true;
            } else if (std::strcmp(arg, "--version") == 0) {
                opts->version = true;
            } else if (std::strcmp(arg, "--dry-run") == 0) {
                opts->dry_run = true;
            } else if (std::strcmp(arg, "--quiet") == 0) {
                opts->quiet = true;
            } else if (std::strcmp(arg, "--floppy-lost") == 0) {
                opts->floppy_lost = true;
            } else if (std::strcmp(arg, "--dosbox") == 0) {
                opts->dosbox = true;
                // The last --dosbox wins: `--dosbox=my.conf --dosbox` goes back to DOSBox's own
                // default file.
                opts->dosbox_file.clear();
            } else if (std::strncmp(arg, "--dosbox=", 9) == 0) {
                // An empty name is refused because an empty dosbox_file already means the default.
                // The 9 is the length of "--dosbox=", so arg + 9 is where the file name starts.
                if (arg[9] == '\0') return refuse("no file after", arg);
                opts->dosbox = true;
                opts->dosbox_file = arg + 9;
            } else {
                return refuse("unknown option", arg);
            }
        } else {
            // Each letter of a bundle takes effect in turn: "-nq" sets dry_run, then quiet, while
            // "-nz" sets dry_run and is then refused.
            for (const char* c = arg + 1; *c != '\0'; ++c) {
                if (*c == 'h') {
                    opts->help = true;
                } else if (*c == 'n') {
                    opts->dry_run = true;
                } else if (*c == 'q') {
                    opts->quiet = true;
                } else {
                    // Names just the offending letter, "-z" for "-nz", not the whole bundle.
                    const char option[3] = {'-', *c, '\0'};
                    return refuse("unknown option", option);
                }
            }
        }
    }
    return true;
}

// False is kept for an unusable variable. An unmounted drive, a missing folder or a folder name
// that is too long is told on the drive's line and still gives true.
bool print_drive(const drive_sources& drives, char letter) {
    if (dos::drive_variable_too_long(letter) || dos::drive_variable_has_tilde(letter)) {
        char var[] = "VANTEL_DRIVE_X";
        // Overwrites the final X: the array's size counts the closing NUL, so the last letter is
        // at size minus 2.
        var[sizeof var - 2] = letter;
        print_cause(dos::drive_variable_too_long(letter) ? run_cause::drive_name_too_long : run_cause::drive_name_tilde,
                    var);
        return false;
    }
    // Asked before the folder is looked up, so an unmounted drive gets this one line and no origin
    // line.
    const std::string not_mounting = dosbox_file_not_mounting(drives, letter);
    if (!not_mounting.empty()) {
        dos::printf("  %c: is not mounted in %s\n", letter, not_mounting.c_str());
        return true;
    }
    char folder[PATH_MAX];
    bool exists = false;
    if (!dos::drive_folder(letter, folder, sizeof folder, &exists)) {
        dos::printf("  %c: has no usable folder (the name is too long)\n", letter);
    } else {
        dos::printf("  %c: is %s%s\n", letter, folder, exists ? "" : " (missing)");
    }
    dos::printf("     %s\n", drive_origin_text(drives, letter).c_str());
    return true;
}

void print_dosbox_file(const drive_sources& drives) {
    // Callers need not test for --dosbox themselves; without a configuration taken, nothing is
    // printed.
    if (!drives.taken) return;
    dos::printf("  DOSBox's configuration: %s\n     %s\n", drives.mounts.file.c_str(), drives.why.c_str());
}

bool print_help(const drive_sources& drives) {
    dos::printf("%s", usage_line);
    // This text is the format string itself, so a percent sign added to it must be doubled.
    dos::printf(
        "\n"
        "Moves every block of the diary c:\\system\\diary.dry dated before the\n"
        "current month into the archive of its month and year on drive A:\n"
        "(a:JAN92.DRY), rewrites the diary with the blocks that remain, pauses\n"
        "two seconds, clears the screen and shows a credit notice.\n"
        "\n"
        "Drive X: is the host folder named by VANTEL_DRIVE_X (VANTEL_DRIVE_A,\n"
        "VANTEL_DRIVE_C), or else the folder x or X in the current directory.\n"
        "With --dosbox, drives A: and C: whose variable is not set are the folders\n"
        "that the mount commands of the [autoexec] section of a DOSBox\n"
        "configuration file give them: FILE (a leading ~/ is the home folder), or\n"
        "else the file DOSBox reads when started without one: dosbox.conf in the\n"
        "folder it starts in (VANTEL_DOSBOX_DIR, or else the home folder) when\n"
        "there is one, or else the user's file (~/.dosbox/dosbox-0.74-3.conf).\n"
        "Now:\n");
    // Both results are stored before they are combined; joining the calls with && would leave out
    // drive C: whenever A: fails.
    const bool a_named = print_drive(drives, 'A');
    const bool c_named = print_drive(drives, 'C');
    print_dosbox_file(drives);
    dos::printf(
        "\n"
        "Options:\n"
        "  -n, --dry-run        say what a run would do, and change nothing\n"
        "  -q, --quiet          no pause, no clearing of the screen, no credit notice\n"
        "      --dosbox[=FILE]  take drives A: and C: from a DOSBox configuration\n"
        "      --floppy-lost    give up a run that was stopped and whose floppy is\n"
        "                       lost for good: put the diary back as it was before\n"
        "                       that run, then run onto the floppy in drive A:\n"
        "  -h, --help           show this help\n"
        "      --version        show the version\n"
        "\n"
        "Exit status: 0 when the run did its whole job (nothing to archive\n"
        "included), 1 when it ended on an error, 2 for a wrong command line,\n"
        "75 when the diary was open in another program (nothing was changed).\n"
        "\n"
        "See man vantel for the messages and what to do about them.\n");
    return a_named && c_named;
}
