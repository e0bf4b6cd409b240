// Drive letters as a DOSBox configuration file mounts them, and the hook
// that makes such a folder a drive's folder.
//
// DOSBox runs the lines of a configuration file's [autoexec] section as a
// batch file when it starts; its MOUNT command makes a host folder a drive
// ("mount c ~/dos", "mount a ~/floppy -t floppy") and IMGMOUNT a disk image.
// The file is read as DOSBox 0.74 reads it: a line's blanks around it are
// dropped; empty lines and lines that begin with "#" or "%" are skipped in
// every section; "[name]" begins a section, its name in any case. Of the
// [autoexec] lines, only those whose command is MOUNT or IMGMOUNT (in any
// case, "@" before it, "mount.com" or "z:\mount" too) are read: their words
// are separated by spaces, a word that begins with a quote runs to the next
// quote, options come anywhere, and "~" at a folder's start is the home
// folder (HOME). Whatever DOSBox would refuse or read otherwise than as
// written is an error that names its line, never read another way.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// What a DOSBox configuration makes of a drive letter.
enum class dosbox_mount {
    none,    // not mounted (or mounted, then unmounted with mount -u)
    folder,  // mount: a host folder
    image,   // imgmount: a disk image
};

struct dosbox_drive {
    dosbox_mount how = dosbox_mount::none;
    std::string folder;   // the host folder, "~" resolved (mount only)
    int line = 0;         // the line of the file that mounts it
    std::string command;  // that line, as the file has it, without the blanks around it
};

// The drives of one configuration file, or why it cannot be read.
struct dosbox_mounts {
    std::string file;        // the file's host name, as given
    std::string error;       // empty when the file was read; else its message, after "vantel:ERROR - "
    dosbox_drive drives[26]; // A: first

    const dosbox_drive& drive(char letter) const;
};

// Reads the configuration `text` of the file named `file` (for messages);
// `home` resolves "~" (null when there is no home folder).
dosbox_mounts parse_dosbox_config(std::string_view text, const std::string& file, const char* home);

// Reads the configuration file at the host path `file` (a link followed),
// "~" resolved through HOME.
dosbox_mounts read_dosbox_config(const std::string& file);

// The configuration file that DOSBox reads for this user when it is started
// without one (Debian's DOSBox: ~/.dosbox/dosbox-0.74-3.conf). False when
// none can be named here: HOME unset, or a Windows host.
bool dosbox_user_config(std::string* file);

// The file DOSBox reads when it is started without -conf: dosbox.conf in
// the folder it starts in, when there is one there (DOSBox 0.74 reads that
// first), or else the user's file (dosbox_user_config). The folder DOSBox
// starts in is taken to be VANTEL_DOSBOX_DIR when that is set, or else the
// home folder (HOME), where a desktop's launcher and a login shell start
// it. `why` says which, and why. False when neither can be named.
bool dosbox_default_config(std::string* file, std::string* why);

// `file` with a leading "~/" made the home folder (HOME), as a shell
// expands it; as it is otherwise.
std::string expand_home(const std::string& file);

// ---- The folders of the drives -----------------------------------------

// Drive `letter` (A to Z) stands for the host folder `folder`, or for no
// folder at all when it is null (an invalid drive), in place of its default
// folder, for the rest of the process. VANTEL_DRIVE_<letter>, when it is set
// and not empty, still comes first.
void replace_default_drive(char letter, const char* folder);

// Where drive `letter`'s folder comes from now.
enum class drive_origin {
    variable,          // VANTEL_DRIVE_<letter>
    replaced_default,  // replace_default_drive
    host_default,      // the folder "x" or "X" of the current directory; on Windows, the real drive
};
drive_origin origin_of_drive(char letter);

}  // namespace dos
