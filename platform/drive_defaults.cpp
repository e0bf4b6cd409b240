// The folders that stand in for drives' default folders (replace_default_drive).
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "drive.h"
#include "host.h"
#include "platform/dosbox_config.h"

namespace dos {
namespace {

struct replaced_drive {
    bool replaced = false;
    bool has_folder = false;
    std::string folder;
};

replaced_drive replaced[26];

// Either case of a letter gives the same slot, so 'c' and 'C' both give 2. '@' comes out as -1,
// which keeps the link drive out of the table.
int index_of(char letter) {
    const int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    return i >= 0 && i < 26 ? i : -1;
}

}  // namespace

void replace_default_drive(char letter, const char* folder) {
    const int i = index_of(letter);
    if (i < 0) return;
    replaced[i].replaced = true;
    // A null folder still counts as a replacement: default_folder then fails instead of falling
    // back to the host's default.
    replaced[i].has_folder = folder != nullptr;
    replaced[i].folder = folder != nullptr ? folder : "";
}

drive_origin origin_of_drive(char letter) {
    char var[] = "VANTEL_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    char value[PATH_MAX];
    // A value too long for the buffer counts as set too, in step with drive_name, which refuses
    // such a drive.
    if (host::get_env(var, value, sizeof value) != host::env_value::unset) return drive_origin::variable;
    const int i = index_of(letter);
    return i >= 0 && replaced[i].replaced ? drive_origin::replaced_default : drive_origin::host_default;
}

namespace detail {

bool default_folder(char letter, char* out, std::size_t out_size) {
    const int i = index_of(letter);
    if (i < 0 || !replaced[i].replaced) return host::default_drive(letter, out, out_size);
    if (!replaced[i].has_folder) return false;
    const int n = std::snprintf(out, out_size, "%s", replaced[i].folder.c_str());
    // snprintf returns the full length wanted, so a folder that out_size would cut short is
    // refused, as is an empty one.
    return n > 0 && static_cast<std::size_t>(n) < out_size;
}

}  // namespace detail
}  // namespace dos
