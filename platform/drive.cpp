// Drive letters onto host folders, and DOS names onto host names whatever
// their case.
#include "drive.h"

#include <climits>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "host.h"
#include "names.h"

namespace dos {
namespace detail {
namespace {

bool is_folder(const char* path) { return host::kind_of(path, true) == file_kind::folder; }

// Whether there is an entry at `path` itself.
mapping entry_at(const char* path) {
    const file_kind kind = host::presence_at(path);
    if (kind == file_kind::missing) return mapping::missing;
    return kind == file_kind::unknown ? mapping::unknown : mapping::ok;
}

// Appends "/" and `name` to the host path in `out`, which holds `used` bytes.
bool append_component(char* out, std::size_t out_size, std::size_t& used, const char* name,
                      std::size_t name_len) {
    if (used + 1 + name_len + 1 > out_size) return false;
    out[used++] = '/';
    std::memcpy(out + used, name, name_len);
    used += name_len;
    out[used] = '\0';
    return true;
}

// The folder that drive "@:" stands for: none until bind_link_drive binds
// it, then that one for the rest of the process.
char link_folder[PATH_MAX] = "";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The length of a host folder's name without separators at its end, short
// of the root ("/", "X:\\").
std::size_t trimmed_length(const char* folder) {
    std::size_t len = std::strlen(folder);
    while (len > 1 && is_separator(folder[len - 1]) && folder[len - 2] != ':') --len;
    return len;
}

// The host folder of drive `letter`, whether or not it exists.
bool drive_name(char letter, char* out, std::size_t out_size) {
    char root[PATH_MAX];
    if (letter == '@') {
        std::snprintf(root, sizeof root, "%s", link_folder);
    } else {
        char var[] = "VANTEL_DRIVE_X";
        var[sizeof var - 2] = letter;
        // A value too long for a host path names no folder: never the
        // default one instead.
        const host::env_value named = host::get_env(var, root, sizeof root);
        if (named == host::env_value::too_long) return false;
        if (named == host::env_value::unset && !default_folder(letter, root, sizeof root)) return false;
    }
    std::size_t len = std::strlen(root);
    while (len > 1 && root[len - 1] == '/') --len;
    if (len == 0 || len + 1 > out_size) return false;
    std::memcpy(out, root, len);
    out[len] = '\0';
    return true;
}

// The host folder of drive `letter`: missing for an invalid drive (no
// folder of that name, or not a folder), unknown when the host cannot look.
mapping map_drive(char letter, char* out, std::size_t out_size) {
    if (!drive_name(letter, out, out_size)) return mapping::missing;
    const file_kind kind = host::kind_of(out, true);
    if (kind == file_kind::folder) return mapping::ok;
    return kind == file_kind::unknown ? mapping::unknown : mapping::missing;
}

}  // namespace

char drive_letter(unsigned drive) {
    if (drive == current_drive) return 'C';
    if (drive > 26) return 0;
    return static_cast<char>('A' + (drive - 1));
}

bool drive_root(char letter, char* out, std::size_t out_size) {
    return map_drive(letter, out, out_size) == mapping::ok;
}

char* last_separator(char* path) {
    char* slash = std::strrchr(path, '/');
    char* back = std::strrchr(path, '\\');
    return back != nullptr && (slash == nullptr || back > slash) ? back : slash;
}

void cut_to_folder(char* path) {
    char* slash = last_separator(path);
    if (slash == nullptr) {
        std::strcpy(path, ".");
    } else if (slash == path) {
        path[1] = '\0';
    } else {
        *slash = '\0';
    }
}

bool folder_path(const char* dos_path, char* out, std::size_t out_size) {
    if (!host_path(dos_path, true, out, out_size)) return false;
    if (!is_folder(out)) cut_to_folder(out);
    return true;
}

mapping map_path(const char* dos_path, bool for_create, char* out, std::size_t out_size) {
    const char* p = dos_path;
    char letter = 'C';
    if ((std::isalpha(static_cast<unsigned char>(p[0])) || p[0] == '@') && p[1] == ':') {
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        p += 2;
    }
    const mapping drive = map_drive(letter, out, out_size);
    if (drive != mapping::ok) return drive;
    std::size_t used = std::strlen(out);
    const std::size_t root_len = used;

    char name[256];
    char found[256];
    while (*p != '\0') {
        std::size_t len = std::strcspn(p, "\\/");
        const char* next = p + len + (p[len] != '\0' ? 1 : 0);
        const bool last = next[std::strspn(next, "\\/")] == '\0';
        if (len == 0 || (len == 1 && p[0] == '.')) {
            p = next;
            continue;
        }
        // A name longer than any host takes, or a path longer than `out`:
        // nothing can be said of what it names.
        if (len >= sizeof name) return mapping::unknown;
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            // The parent, but never above the drive's root.
            while (used > root_len && out[used - 1] != '/') --used;
            if (used > root_len) --used;
            out[used] = '\0';
            p = next;
            continue;
        }
        std::memcpy(name, p, len);
        name[len] = '\0';

        // The name as given, then in upper case, then whatever its case
        // (from the folder's listing, made once: names.h); a folder on the
        // way that cannot be searched or listed ends the search without an
        // answer.
        const std::size_t before = used;
        if (!append_component(out, out_size, used, name, len)) return mapping::unknown;
        mapping here = entry_at(out);
        bool lower = false;
        for (std::size_t i = 0; i < len; ++i) lower = lower || std::islower(static_cast<unsigned char>(name[i])) != 0;
        if (here == mapping::missing && lower) {
            for (std::size_t i = 0; i < len; ++i)
                name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
            used = before;
            out[used] = '\0';
            if (!append_component(out, out_size, used, name, len)) return mapping::unknown;
            here = entry_at(out);
        }
        if (here == mapping::missing) {
            out[before] = '\0';
            const host::search found_as = find_name(out, name, found, sizeof found);
            used = before;
            if (found_as == host::search::cannot_list) return mapping::unknown;
            if (found_as == host::search::found) {
                if (!append_component(out, out_size, used, found, std::strlen(found))) return mapping::unknown;
            } else {
                if (!(last && for_create)) return mapping::missing;
                if (!append_component(out, out_size, used, name, len)) return mapping::unknown;
            }
            here = mapping::ok;
        }
        if (here != mapping::ok) return here;
        p = next;
    }
    return mapping::ok;
}

}  // namespace detail

bool host_path(const char* dos_path, bool for_create, char* out, std::size_t out_size) {
    return detail::map_path(dos_path, for_create, out, out_size) == detail::mapping::ok;
}

bool drive_variable_too_long(char letter) {
    char var[] = "VANTEL_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    char value[PATH_MAX];
    return host::get_env(var, value, sizeof value) == host::env_value::too_long;
}

bool drive_variable_has_tilde(char letter) {
    char var[] = "VANTEL_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    char value[PATH_MAX];
    return host::get_env(var, value, sizeof value) == host::env_value::set && value[0] == '~';
}

bool drive_folder(char letter, char* out, std::size_t out_size, bool* exists) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    char name[PATH_MAX];
    if (!detail::drive_name(upper, name, sizeof name)) return false;
    *exists = detail::is_folder(name);
    // A folder of the current directory is shown with its whole path.
    char cwd[PATH_MAX];
    const bool relative = !host::is_absolute(name) && host::current_folder(cwd, sizeof cwd);
    const int n = relative ? std::snprintf(out, out_size, "%s/%s", cwd, name) : std::snprintf(out, out_size, "%s", name);
    return n > 0 && static_cast<std::size_t>(n) < out_size;
}

int bind_link_drive(const char* host_folder) {
    using detail::link_folder;
    const std::size_t len = detail::trimmed_length(host_folder);
    if (len == 0 || len + 1 > sizeof link_folder) return -1;
    if (link_folder[0] != '\0')
        return detail::trimmed_length(link_folder) == len && std::memcmp(link_folder, host_folder, len) == 0 ? 0 : -1;
    std::memcpy(link_folder, host_folder, len);
    link_folder[len] = '\0';
    return 0;
}

bool follow_link(const char* dos_path, char* out, std::size_t out_size) {
    char path[PATH_MAX];
    host::entry e;
    const detail::mapping named = detail::map_path(dos_path, false, path, sizeof path);
    if (named == detail::mapping::unknown) return false;
    if (named == detail::mapping::ok) host::stat(path, false, &e);
    if (e.kind == file_kind::unknown) return false;
    if (named != detail::mapping::ok || e.kind != file_kind::link) {
        const std::size_t len = std::strlen(dos_path);
        if (len + 1 > out_size) return false;
        std::memcpy(out, dos_path, len + 1);
        return true;
    }
    char real[PATH_MAX];
    if (!host::real_path(path, real, sizeof real)) return false;
    char* slash = detail::last_separator(real);
    if (slash == nullptr || slash[1] == '\0') return false;
    const std::size_t name_len = std::strlen(slash + 1);
    if (name_len + 3 > out_size) return false;
    char name[PATH_MAX];
    std::memcpy(name, slash + 1, name_len + 1);
    // The folder of the file, its root keeping its separator ("/", "X:\\").
    const bool root = slash == real || (slash == real + 2 && real[1] == ':');
    slash[root ? 1 : 0] = '\0';
    if (bind_link_drive(real) != 0) return false;
    out[0] = '@';
    out[1] = ':';
    std::memcpy(out + 2, name, name_len + 1);
    return true;
}

}  // namespace dos
