// Names found whatever their case, from one listing of each folder.
//
// The first search of a folder for a name whatever its case lists the whole
// folder and keeps its names, by their folded form, with the stamp that the
// folder had just before the listing (host::folder_stamp: which folder, its
// modification and change times, its size). Later searches of that folder
// answer from the names kept, a "no such name" included, only while the
// folder's stamp is still that one; otherwise it is listed again. The
// changes that this process makes there through the platform's calls (a file
// created, renamed, linked or deleted, a lock file, a probe) are applied to
// the names kept and the folder is stamped again after each, provided that
// its stamp just before the change was still the listing's: a run lists a
// folder once, however many names it looks for and makes in it, and a search
// costs a look at the folder's stamp and a lookup, whatever the folder holds.
//
// The names kept are a hint for mapping a path, never a promise: a file is
// still created exclusively, failing on a name that is taken, and never
// through a link. What stays open is what a listing made at each search had
// open too: a name that another process makes in another case after the last
// look at the stamp and before this process creates its own is not seen, and
// both names then stand. And a stamp shows a change only as finely as the
// host keeps a folder's times: where they are coarse (a clock tick of a few
// milliseconds on Linux without multigrain timestamps, two seconds on FAT),
// a name that another process makes within the tick of the stamp, or of a
// change of this process's own, changing nothing else the stamp holds (the
// size of a folder on tmpfs or btrfs), is not seen until the folder changes
// again; nor is one made while a change of this process's own is under way,
// between the stamps taken before and after it.
#include "names.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drive.h"
#include "platform/seams.h"

namespace dos {
namespace detail {
namespace {

// A name with its ASCII letters in lower case: names that match whatever
// their case, as the hosts' own comparisons match them in the C locale
// (strcasecmp, _stricmp), fold to the same.
std::string folded(const char* name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

struct folder_names {
    host::folder_stamp stamp;
    // By folded form; more than one name where the host keeps apart names
    // that differ only in case.
    std::unordered_map<std::string, std::vector<std::string>> by_key;
    bool complete = true;  // false once memory ran out while it was made
};

// The folders listed, by host path.
std::unordered_map<std::string, folder_names>& listed() {
    static std::unordered_map<std::string, folder_names> all;
    return all;
}

seams::listing_hook on_listing = nullptr;

constexpr std::size_t kept_folders = 64;

void add_name(folder_names& f, const char* name) {
    std::vector<std::string>& names = f.by_key[folded(name)];
    for (const std::string& n : names)
        if (n == name) return;
    names.emplace_back(name);
}

void take_name(const char* name, void* context) {
    auto* f = static_cast<folder_names*>(context);
    if (!f->complete) return;
    try {
        add_name(*f, name);
    } catch (const std::bad_alloc&) {
        f->complete = false;
    }
}

host::search answer(const folder_names& f, const char* name, char* found, std::size_t size) {
    const auto it = f.by_key.find(folded(name));
    if (it == f.by_key.end()) return host::search::none;
    const std::string* best = nullptr;
    for (const std::string& n : it->second)
        if (n.size() + 1 <= size && (best == nullptr || n < *best)) best = &n;
    if (best == nullptr) return host::search::none;
    std::memcpy(found, best->c_str(), best->size() + 1);
    return host::search::found;
}

host::search search(const char* folder, const char* name, char* found, std::size_t size) {
    auto& all = listed();
    const auto it = all.find(folder);
    if (it != all.end()) {
        host::folder_stamp now;
        if (host::stamp_folder(folder, &now) && now == it->second.stamp) return answer(it->second, name, found, size);
        all.erase(it);
    }
    if (on_listing != nullptr) on_listing(folder);
    folder_names fresh;
    bool stamped = false;
    const host::listing got = host::list_folder(folder, &fresh.stamp, &stamped, take_name, &fresh);
    if (got == host::listing::no_folder) return host::search::none;
    if (got != host::listing::listed || !fresh.complete) return host::search::cannot_list;
    const host::search answered = answer(fresh, name, found, size);
    // A folder without a stamp is listed at each search. A run searches a
    // few folders; a process that goes through many more (a test, a fuzz
    // target) starts afresh once it holds the names of 64.
    if (!stamped) return answered;
    if (all.size() >= kept_folders) all.clear();
    all.emplace(folder, std::move(fresh));
    return answered;
}

// The last component of a host path.
const char* last_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

host::search find_name(const char* folder, const char* name, char* found, std::size_t size) {
    try {
        return search(folder, name, found, size);
    } catch (const std::bad_alloc&) {
        // Without the memory to hold the names, nothing can be said of them.
        listed().erase(folder);
        return host::search::cannot_list;
    }
}

name_change::name_change(std::string folder) : folder_(std::move(folder)) {
    auto& all = listed();
    const auto it = all.find(folder_);
    if (it == all.end()) return;
    host::folder_stamp now;
    current_ = host::stamp_folder(folder_.c_str(), &now) && now == it->second.stamp;
    // Changed meanwhile by another hand: listed again at the next search.
    if (!current_) all.erase(it);
}

name_change name_change::of_name(const char* path) {
    char folder[PATH_MAX];
    const int n = std::snprintf(folder, sizeof folder, "%s", path);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof folder) return name_change();
    cut_to_folder(folder);
    return in_folder(folder);
}

name_change name_change::in_folder(const char* folder) {
    try {
        return name_change(std::string(folder));
    } catch (const std::bad_alloc&) {
        listed().erase(folder);
        return name_change();
    }
}

void name_change::made(const char* path) {
    if (current_ && !update(path, true)) current_ = false;
}

void name_change::deleted(const char* path) {
    if (current_ && !update(path, false)) current_ = false;
}

void name_change::kept() {
    if (!current_) return;
    auto& all = listed();
    const auto it = all.find(folder_);
    if (it == all.end() || !host::stamp_folder(folder_.c_str(), &it->second.stamp)) {
        if (it != all.end()) all.erase(it);
        current_ = false;
    }
}

// Applies the change to the names kept and stamps the folder again; false,
// with the folder's names dropped, when the change cannot be seen to be what
// it was said to be.
bool name_change::update(const char* path, bool made) {
    auto& all = listed();
    const auto it = all.find(folder_);
    if (it == all.end()) return false;
    folder_names& names = it->second;
    bool seen = true;
    try {
        const char* name = last_name(path);
        if (made) {
            const file_kind kind = host::presence_at(path);
            seen = kind != file_kind::missing && kind != file_kind::unknown;
            if (seen) add_name(names, name);
        } else {
            // Each spelling of the name that stands no more: on a host that
            // finds names whatever their case, the one kept may be spelled
            // otherwise than the path that deleted it.
            const auto key = names.by_key.find(folded(name));
            if (key != names.by_key.end()) {
                std::vector<std::string>& spellings = key->second;
                for (auto s = spellings.begin(); s != spellings.end() && seen;) {
                    const file_kind kind = host::presence_at((folder_ + "/" + *s).c_str());
                    seen = kind != file_kind::unknown;
                    s = kind == file_kind::missing ? spellings.erase(s) : s + 1;
                }
                if (spellings.empty()) names.by_key.erase(key);
            }
        }
    } catch (const std::bad_alloc&) {
        seen = false;
    }
    if (seen && host::stamp_folder(folder_.c_str(), &names.stamp)) return true;
    all.erase(it);
    return false;
}

}  // namespace detail

void seams::set_listing_hook(listing_hook hook) { detail::on_listing = hook; }

}  // namespace dos
