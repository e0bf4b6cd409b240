// The command line: a few options, read as Unix tools read them.
#pragma once

#include <string>

#include "driver/run_state.h"

struct run_options {
    bool help = false;
    bool version = false;
    bool dry_run = false;
    bool quiet = false;
    bool floppy_lost = false;  // --floppy-lost: give up a stopped run whose floppy is lost
    bool dosbox = false;       // --dosbox: drives A: and C: from a DOSBox configuration
    std::string dosbox_file;   // --dosbox=FILE; empty for DOSBox's own default
};

// The one-line synopsis.
inline constexpr char usage_line[] =
    "Usage: vantel [-n|--dry-run] [-q|--quiet] [--dosbox[=FILE]] [--floppy-lost] [-h|--help] [--version]\n";

// Reads `argv` into `opts`. "--" ends the options; bundled short options
// ("-nq") are taken. False on anything else (an unknown option, an
// operand), after saying so and printing the synopsis on standard error.
bool parse_options(int argc, char** argv, run_options* opts);

// The usage text, with the host folders that drives A: and C: stand for
// (`drives`: what --dosbox took). False when a drive's variable is too long
// for a host path (its line is the error's message then).
bool print_help(const drive_sources& drives);

// Tells the host folder of a drive, and whether it is there, on one line;
// or, false, the error of a drive variable too long for a host path.
bool print_drive(const drive_sources& drives, char letter);

// With --dosbox, tells the DOSBox configuration file the drives were taken
// from, and why that one.
void print_dosbox_file(const drive_sources& drives);
