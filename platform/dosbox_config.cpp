// The mount commands of a DOSBox configuration file's [autoexec] section.
#include "platform/dosbox_config.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <vector>

#include "host.h"

namespace dos {
namespace {

// No DOSBox configuration comes near this; a larger file is not one.
constexpr std::int64_t largest_config = 1 << 20;

// The sections of DOSBox 0.74's configuration. DOSBox reads the lines after
// a section name it does not know as part of the section before, so that
// such a name leaves unsaid where [autoexec] ends.
constexpr const char* dosbox_sections[] = {"sdl", "dosbox", "render", "cpu",    "mixer", "midi", "sblaster",
                                           "gus", "speaker", "joystick", "serial", "dos", "ipx", "autoexec"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool same_name(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// The drive letter that a word names ("c" or "c:"), upper case; 0 for none.
char letter_of(const std::string& word) {
    const bool one = word.size() == 1 || (word.size() == 2 && word[1] == ':');
    if (!one || !std::isalpha(static_cast<unsigned char>(word[0]))) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
}

// The commands that are read, by the name of their program.
enum class command { other, mount, imgmount };

// The command of an [autoexec] line, and the rest of the line after its
// name: the name ends, as DOSBox's shell ends it, at a space, a tab, "/"
// or "=". "@" before it only keeps the line from being echoed; the
// programs are Z:\MOUNT.COM and Z:\IMGMOUNT.COM.
command command_of(std::string_view line, std::string_view* rest) {
    if (!line.empty() && line.front() == '@') line = trimmed(line.substr(1));
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '/' && line[end] != '=') ++end;
    std::string name = lower(line.substr(0, end));
    *rest = line.substr(end);
    if (name.rfind("z:", 0) == 0) name.erase(0, name.size() > 2 && name[2] == '\\' ? 3 : 2);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".com") == 0) name.resize(name.size() - 4);
    if (name == "mount") return command::mount;
    if (name == "imgmount") return command::imgmount;
    return command::other;
}

// One line's error, or none.
struct line_error {
    std::string what;
    explicit operator bool() const { return !what.empty(); }
};

// The arguments of a command as its program gets them: the shell takes off
// redirections (">" or ">>" and a file, "<" and a file) outside quotes;
// the program splits the rest into words at spaces, and a word that begins
// with a quote runs, spaces and all, to the next quote. A pipe, a batch
// variable, a tab between words or a quote left open is refused: DOSBox
// would read the line otherwise than it reads.
line_error words_of(std::string_view args, std::vector<std::string>* words) {
    std::string plain;
    bool quoted = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char c = args[i];
        if (c == '"') quoted = !quoted;
        if (quoted || c == '"') {
            plain += c;
            continue;
        }
        if (c == '|') return {"a pipe (|) in a mount command"};
        if (c == '>' || c == '<') {
            if (c == '>' && i + 1 < args.size() && args[i + 1] == '>') ++i;
            while (i + 1 < args.size() && args[i + 1] == ' ') ++i;
            std::size_t file = 0;
            while (i + 1 < args.size() && args[i + 1] != ' ' && args[i + 1] != '<' && args[i + 1] != '>' &&
                   args[i + 1] != '|') {
                ++i;
                ++file;
            }
            if (file == 0) return {"a redirection without a file"};
            plain += ' ';
            continue;
        }
        plain += c;
    }
    if (plain.find('%') != std::string::npos) return {"a batch variable (%) in a mount command"};
    std::size_t i = 0;
    while (i < plain.size()) {
        if (plain[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        if (plain[i] == '"') {
            const std::size_t close = plain.find('"', i + 1);
            if (close == std::string::npos) return {"a quote that is not closed"};
            word = plain.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < plain.size() && plain[i] != ' ') {
                if (plain[i] == '\t') return {"a tab between words: DOSBox separates them with spaces alone"};
                word += plain[i++];
            }
        }
        words->push_back(word);
    }
    return {};
}

// A command's options: the ones that take a value, and the others.
struct option_set {
    std::vector<const char*> with_value;
    std::vector<const char*> flags;
};

// DOSBox 0.74's MOUNT and IMGMOUNT options.
const option_set mount_options = {
    {"-t", "-size", "-freesize", "-label", "-usecd"},
    {"-u", "-cd", "-aspi", "-ioctl", "-ioctl_dx", "-ioctl_dio", "-ioctl_mci", "-noioctl"}};
const option_set imgmount_options = {{"-t", "-fs", "-size"}, {"-u"}};

const char* option_named(const std::vector<const char*>& names, const std::string& word) {
    for (const char* name : names)
        if (same_name(word, name)) return name;
    return nullptr;
}

// Takes the options out of `words` (anywhere, in any case, as DOSBox finds
// them) into `values`, by their names in lower case ("" for a flag).
line_error take_options(const char* program, const option_set& known, std::vector<std::string>* words,
                        std::vector<std::pair<std::string, std::string>>* values) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        if (word.empty() || word[0] != '-') {
            rest.push_back(word);
            continue;
        }
        const char* with_value = option_named(known.with_value, word);
        const char* flag = option_named(known.flags, word);
        if (with_value == nullptr && flag == nullptr) return {"'" + word + "' is not an option of " + program};
        const std::string name = with_value != nullptr ? with_value : flag;
        for (const auto& [taken, value] : *values)
            if (taken == name) return {"'" + name + "' given twice"};
        if (with_value != nullptr) {
            if (i + 1 == words->size()) return {"'" + name + "' takes a value"};
            values->emplace_back(name, (*words)[++i]);
        } else {
            values->emplace_back(name, "");
        }
    }
    *words = rest;
    return {};
}

const std::string* value_of(const std::vector<std::pair<std::string, std::string>>& values, const char* name) {
    for (const auto& [taken, value] : values)
        if (taken == name) return &value;
    return nullptr;
}

// The host folder that MOUNT makes of `word`: "~" and "~/..." are the home
// folder, as DOSBox resolves them; the folder must be whole, not relative
// to the folder DOSBox is started from.
line_error folder_of(const std::string& word, const char* home, std::string* folder) {
    *folder = word;
    if (!word.empty() && word[0] == '~') {
        if (word.size() > 1 && word[1] != '/')
            return {"'" + word.substr(0, word.find('/')) + "' is not read: give the whole path"};
        if (home == nullptr) return {"'~' with HOME not set"};
        folder->assign(home);
        folder->append(word, 1, std::string::npos);
    }
    if (folder->empty() || !host::is_absolute(folder->c_str()))
        return {"the folder '" + word +
                "' is relative, so it depends on the folder DOSBox is started from: give the whole path"};
    return {};
}

struct reader {
    dosbox_mounts* out = nullptr;
    const char* home = nullptr;
    int line = 0;
    std::string_view text;

    line_error mount_again(char letter) const {
        const dosbox_drive& d = out->drives[letter - 'A'];
        if (d.how == dosbox_mount::none) return {};
        return {std::string("drive ") + letter + ": is mounted again (first on line " + std::to_string(d.line) +
                "): unmount it first with mount -u"};
    }

    line_error unmount(const std::vector<std::string>& words) const {
        if (words.size() != 1 || letter_of(words[0]) == 0) return {"mount -u takes one drive letter"};
        out->drives[letter_of(words[0]) - 'A'] = dosbox_drive{};
        return {};
    }

    void take(char letter, dosbox_mount how, const std::string& folder) const {
        dosbox_drive& d = out->drives[letter - 'A'];
        d.how = how;
        d.folder = folder;
        d.line = line;
        d.command = std::string(text);
    }

    line_error mount(std::vector<std::string> words) const {
        std::vector<std::pair<std::string, std::string>> options;
        if (line_error e = take_options("mount", mount_options, &words, &options)) return e;
        if (value_of(options, "-cd") != nullptr) return {};  // lists the CD-ROM drives
        if (value_of(options, "-u") != nullptr) return unmount(words);
        if (words.empty()) return {};  // lists the drives
        const char letter = letter_of(words[0]);
        if (letter == 0) return {"'" + words[0] + "' is not a drive letter"};
        if (const std::string* type = value_of(options, "-t");
            type != nullptr && *type != "dir" && *type != "floppy" && *type != "cdrom")
            return {"'" + *type + "' is not a type of mount (dir, floppy or cdrom)"};
        if (words.size() == 1) return {std::string("no folder for drive ") + letter + ":"};
        if (words.size() > 2)
            return {std::string("more than one folder for drive ") + letter + ": (a name with spaces needs quotes)"};
        std::string folder;
        if (line_error e = folder_of(words[1], home, &folder)) return e;
        if (line_error e = mount_again(letter)) return e;
        take(letter, dosbox_mount::folder, folder);
        return {};
    }

    line_error imgmount(std::vector<std::string> words) const {
        std::vector<std::pair<std::string, std::string>> options;
        if (line_error e = take_options("imgmount", imgmount_options, &words, &options)) return e;
        if (value_of(options, "-u") != nullptr) return unmount(words);
        if (words.empty()) return {"imgmount without a drive"};
        // 0 to 3 are the BIOS's disks, for booting: no DOS drive.
        if (words[0].size() == 1 && words[0][0] >= '0' && words[0][0] <= '3') return {};
        const char letter = letter_of(words[0]);
        if (letter == 0) return {"'" + words[0] + "' is not a drive letter"};
        if (words.size() == 1) return {std::string("no image for drive ") + letter + ":"};
        if (line_error e = mount_again(letter)) return e;
        take(letter, dosbox_mount::image, "");
        return {};
    }

    line_error autoexec_line() const {
        std::string_view args;
        const command cmd = command_of(text, &args);
        if (cmd == command::other) return {};
        std::vector<std::string> words;
        if (line_error e = words_of(args, &words)) return e;
        return cmd == command::mount ? mount(words) : imgmount(words);
    }
};

}  // namespace

const dosbox_drive& dosbox_mounts::drive(char letter) const {
    const int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    return drives[i >= 0 && i < 26 ? i : 0];
}

dosbox_mounts parse_dosbox_config(std::string_view text, const std::string& file, const char* home) {
    dosbox_mounts out;
    out.file = file;
    reader r;
    r.out = &out;
    r.home = home;
    bool in_autoexec = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++r.line;
        r.text = trimmed(raw);
        line_error e;
        if (raw.find('\0') != std::string_view::npos) {
            e.what = "a NUL byte: this is not a text file";
        } else if (r.text.empty() || r.text[0] == '#' || r.text[0] == '%') {
            continue;
        } else if (r.text[0] == '[') {
            const std::size_t close = r.text.find(']');
            if (close == std::string_view::npos) {
                e.what = "a section name without its closing ']'";
            } else {
                const std::string_view name = r.text.substr(1, close - 1);
                bool known = false;
                for (const char* section : dosbox_sections) known = known || same_name(name, section);
                if (!known) e.what = "DOSBox knows no section [" + std::string(name) + "]";
                in_autoexec = same_name(name, "autoexec");
            }
        } else if (in_autoexec) {
            e = r.autoexec_line();
        }
        if (e) {
            out.error = file + ", line " + std::to_string(r.line) + ": " + e.what;
            for (dosbox_drive& d : out.drives) d = dosbox_drive{};
            return out;
        }
    }
    return out;
}

dosbox_mounts read_dosbox_config(const std::string& file) {
    dosbox_mounts failed;
    failed.file = file;
    failed.error = "can't read the DOSBox configuration " + file;
    char real[PATH_MAX];
    host::entry e;
    host::stat(file.c_str(), true, &e);
    if (e.kind == file_kind::missing) {
        failed.error = "there is no DOSBox configuration " + file;
        return failed;
    }
    if (e.kind != file_kind::regular || e.size > largest_config || !host::real_path(file.c_str(), real, sizeof real))
        return failed;
    bool created = false;
    const host::handle h = host::open(real, host::open_how::read, &created);
    if (h == host::no_handle) return failed;
    std::string text;
    char buf[8192];
    long n = 0;
    while ((n = host::read(h, buf, sizeof buf)) > 0 && static_cast<std::int64_t>(text.size()) <= largest_config)
        text.append(buf, static_cast<std::size_t>(n));
    host::close(h);
    if (n < 0 || static_cast<std::int64_t>(text.size()) > largest_config) return failed;
    char home[PATH_MAX];
    const bool have_home = host::get_env("HOME", home, sizeof home) == host::env_value::set;
    return parse_dosbox_config(text, file, have_home ? home : nullptr);
}

bool dosbox_user_config(std::string* file) {
    char path[PATH_MAX];
    if (!host::dosbox_user_config(path, sizeof path)) return false;
    *file = path;
    return true;
}

bool dosbox_default_config(std::string* file, std::string* why) {
    char start[PATH_MAX];
    const bool named = host::get_env("VANTEL_DOSBOX_DIR", start, sizeof start) == host::env_value::set;
    const bool home = !named && host::get_env("HOME", start, sizeof start) == host::env_value::set;
    if (named || home) {
        std::string local = start;
        if (!local.empty() && local.back() != '/' && local.back() != '\\') local += '/';
        local += "dosbox.conf";
        host::entry e;
        host::stat(local.c_str(), true, &e);
        const std::string folder = named ? std::string(start) + " (VANTEL_DOSBOX_DIR)" : std::string(start) + " (the home folder)";
        if (e.kind == file_kind::regular) {
            *file = local;
            *why = "the dosbox.conf of the folder DOSBox starts in, " + folder + ", which DOSBox reads first";
            return true;
        }
        if (!dosbox_user_config(file)) return false;
        *why = "the user's file, which DOSBox reads when no dosbox.conf is in the folder it starts in, " + folder;
        return true;
    }
    if (!dosbox_user_config(file)) return false;
    *why = "the user's file (no home folder, and VANTEL_DOSBOX_DIR is not set)";
    return true;
}

std::string expand_home(const std::string& file) {
    if (file.rfind("~/", 0) != 0) return file;
    char home[PATH_MAX];
    if (host::get_env("HOME", home, sizeof home) != host::env_value::set) return file;
    std::string h = home;
    if (!h.empty() && h.back() == '/') h.pop_back();
    return h + file.substr(1);
}

}  // namespace dos
