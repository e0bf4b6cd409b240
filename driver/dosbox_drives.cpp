// Drives A: and C: from a DOSBox configuration file.
#include "driver/dosbox_drives.h"

#include <cstdio>

#include "driver/run_end.h"
#include "platform/dos.h"
#include "platform/dosbox_config.h"

namespace {

// The drives the program works on: drive A: holds the archives, C: the diary.
constexpr char program_drives[] = {'A', 'C'};

// Null unless the file's mounts were taken and the drive's folder is still the replaced default. A
// drive set by its variable yields null, so no message credits the file with a folder it did not
// give.
const dos::dosbox_drive* dosbox_drive_of(const drive_sources& drives, char letter) {
    if (!drives.taken || dos::origin_of_drive(letter) != dos::drive_origin::replaced_default) return nullptr;
    return &drives.mounts.drive(letter);
}

}  // namespace

// Every refusal comes before the first dos::replace_default_drive, so a false return leaves both
// drives as they were and `taken` unset.
bool take_dosbox_drives(const run_options& opts, drive_sources* drives) {
    if (!opts.dosbox) return true;
    std::string file = dos::expand_home(opts.dosbox_file);
    drives->why = "given as --dosbox=FILE";
    const bool chosen = file.empty();
    if (chosen && !dos::dosbox_default_config(&file, &drives->why)) {
        print_cause(run_cause::dosbox_config,
                    "where DOSBox keeps its configuration is not known here: give it as --dosbox=FILE");
        return false;
    }
    dos::dosbox_mounts& mounts = drives->mounts;
    mounts = dos::read_dosbox_config(file);
    if (!mounts.error.empty()) {
        // A file that vantel chose: the user may mean another one.
        const std::string what =
            chosen ? mounts.error + " (" + drives->why + "); give the one DOSBox reads as --dosbox=FILE" : mounts.error;
        print_cause(run_cause::dosbox_config, what.c_str());
        return false;
    }
    // Both letters are checked before either is replaced. An image counts only where the file
    // would decide the drive: with VANTEL_DRIVE_A set, an imgmount of A: is no obstacle.
    for (const char letter : program_drives) {
        const dos::dosbox_drive& d = mounts.drive(letter);
        if (dos::origin_of_drive(letter) != dos::drive_origin::variable && d.how == dos::dosbox_mount::image) {
            const std::string what = file + ", line " + std::to_string(d.line) + ": drive " + letter +
                                     ": is a disk image (imgmount); images are not supported, only folders";
            print_cause(run_cause::dosbox_config, what.c_str());
            return false;
        }
    }
    // A null folder makes the drive invalid, instead of leaving its built-in default in force
    // unnoticed.
    for (const char letter : program_drives)
        dos::replace_default_drive(letter, mounts.drive(letter).how == dos::dosbox_mount::folder
                                               ? mounts.drive(letter).folder.c_str()
                                               : nullptr);
    // Set before the notices below: dosbox_file_not_mounting finds nothing until `taken` is true.
    drives->taken = true;
    // Only a notice: an unmounted drive does not make this function fail.
    if (!opts.help && !opts.version && !opts.dry_run) {
        for (const char letter : program_drives) {
            const std::string named = dosbox_file_not_mounting(*drives, letter);
            if (!named.empty()) dos::eprintf("vantel: %s does not mount drive %c:\n", named.c_str(), letter);
        }
    }
    return true;
}

std::string drive_origin_text(const drive_sources& drives, char letter) {
    char var[] = "VANTEL_DRIVE_X";
    // sizeof counts the ending NUL, 15 in all, so index 13 is the X: letter 'C' gives
    // VANTEL_DRIVE_C.
    var[sizeof var - 2] = letter;
    if (dos::origin_of_drive(letter) == dos::drive_origin::variable) return std::string("from ") + var;
    if (const dos::dosbox_drive* d = dosbox_drive_of(drives, letter); d != nullptr)
        return "from " + drives.mounts.file + ", line " + std::to_string(d->line) + ": " + d->command;
    // The longest text is 38 characters and its NUL, as the variable's name has a fixed length.
    char text[64];
    std::snprintf(text, sizeof text, "by default (%s is not set)", var);
    return text;
}

std::string dosbox_file_not_mounting(const drive_sources& drives, char letter) {
    const dos::dosbox_drive* d = dosbox_drive_of(drives, letter);
    // Empty also when the drive's variable is set, whatever the file says of that drive.
    return d != nullptr && d->how != dos::dosbox_mount::folder ? drives.mounts.file : std::string();
}
