// The host calls on Windows: wide-character calls, with UTF-8 names
// converted; binary files; one-step replacement; locks that the system
// drops when the process ends.
#define _CRT_RAND_S
#include "host.h"

#include <fcntl.h>
#include <stdlib.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>

namespace dos::host {
namespace {

// The longest name, in wide characters, that the wide calls take.
constexpr DWORD wide_max = 32768;

HANDLE win(handle h) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)); }
handle ours(HANDLE h) { return h == INVALID_HANDLE_VALUE ? no_handle : static_cast<handle>(reinterpret_cast<std::intptr_t>(h)); }

// A UTF-8 name as a wide one, a value of the caller's own (bytes that are
// not UTF-8 become U+FFFD, as the system converts them).
std::wstring wide(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n) != n) return std::wstring();
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// A wide name as UTF-8 into `out`; false when it does not fit.
bool narrow(const wchar_t* w, char* out, std::size_t size) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out, static_cast<int>(size), nullptr, nullptr);
    return n > 0;
}

bool fits(int n, std::size_t size) { return n > 0 && static_cast<std::size_t>(n) < size; }

// A call of ntdll's, asked of it by name (nullptr where it has none): no
// library of the compiler's has these to link with.
template <typename F>
F from_ntdll(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// A time in 100-nanosecond steps since 1601, as seconds and nanoseconds.
void split_time(std::uint64_t t, std::int64_t* sec, long* nsec) {
    *sec = static_cast<std::int64_t>(t / 10000000u);
    *nsec = static_cast<long>((t % 10000000u) * 100u);
}

void fill(const BY_HANDLE_FILE_INFORMATION& info, file_kind kind, entry* e) {
    e->kind = kind;
    e->read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    e->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    e->device = info.dwVolumeSerialNumber;
    e->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    e->links = info.nNumberOfLinks;
    split_time((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                   info.ftLastWriteTime.dwLowDateTime,
               &e->mtime_sec, &e->mtime_nsec);
}

// What GetFileInformationByHandle gives, but for the volume's serial
// number, which wine asks of its mount manager, another process, each time
// (about 0.3 ms, against microseconds for the rest): the file's attributes,
// size, links, last write and its index on its volume; and, where
// `changed` is given, its change time (100-nanosecond steps since 1601).
bool file_info(HANDLE h, BY_HANDLE_FILE_INFORMATION* info, std::uint64_t* changed = nullptr) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    // The index, as FileInternalInformation (6) has it, asked of ntdll by
    // name: no class of GetFileInformationByHandleEx gives it alone.
    using query_fn = LONG(WINAPI*)(HANDLE, void* status, void* out, ULONG size, int what);
    static const auto query = from_ntdll<query_fn>("NtQueryInformationFile");
    struct {
        void* status;
        ULONG_PTR count;
    } io{};
    LARGE_INTEGER index{};
    if (query == nullptr || query(h, &io, &index, sizeof index, 6) < 0) return false;
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = basic.FileAttributes;
    const auto written = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
    info->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(written & 0xFFFFFFFFu);
    info->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(written >> 32);
    const auto size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nNumberOfLinks = standard.NumberOfLinks;
    const auto at = static_cast<std::uint64_t>(index.QuadPart);
    info->nFileIndexLow = static_cast<DWORD>(at & 0xFFFFFFFFu);
    info->nFileIndexHigh = static_cast<DWORD>(at >> 32);
    if (changed != nullptr) *changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    return true;
}

// The serial number of the volume of an open handle, asked of the system:
// 0 where it tells none (wine, for a file system its mount manager does not
// know, such as tmpfs), as GetFileInformationByHandle gives it there.
DWORD serial_of(HANDLE h) {
    DWORD serial = 0;
    if (GetVolumeInformationByHandleW(h, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) == 0) serial = 0;
    return serial;
}

// Volume serials read in this run: a folder's once (a file's is its
// folder's), and an open handle's of this layer's once (a volume does not
// change under an open handle; close() forgets it). A floppy swapped during
// the run is told by what its files hold, as every other change is; the
// serial, like a file's index, is a hint of one mount.
std::mutex serials_lock;
std::map<std::wstring, DWORD> folder_serials;
std::map<HANDLE, DWORD> handle_serials;

// The folder whose volume the entry at `name` is on: itself for a folder,
// else the folder that holds it.
std::wstring serial_key(const std::wstring& name, bool folder) {
    std::wstring key = name;
    if (!folder) {
        const std::size_t cut = key.find_last_of(L"\\/");
        key = cut == std::wstring::npos ? std::wstring(L".") : key.substr(0, cut + 1);
    }
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(c));
    return key;
}

// The serial of the volume of `h`, an open handle on the entry at `name`
// (nullptr when none is known; `ours` when it is a handle this layer hands
// out, which close() forgets).
DWORD serial_for(HANDLE h, const std::wstring* name, bool folder, bool ours) {
    const std::lock_guard<std::mutex> held(serials_lock);
    DWORD serial = 0;
    if (name != nullptr) {
        const auto at = folder_serials.try_emplace(serial_key(*name, folder), 0);
        if (at.second) at.first->second = serial_of(h);
        serial = at.first->second;
    } else {
        const auto at = ours ? handle_serials.find(h) : handle_serials.end();
        if (at != handle_serials.end()) return at->second;
        serial = serial_of(h);
    }
    if (ours) handle_serials[h] = serial;
    return serial;
}

// The entry of the open handle `h`; `name` and `ours` as for serial_for.
int fill_from(HANDLE h, bool link_if_reparse, entry* e, const std::wstring* name = nullptr, bool ours = false) {
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        *e = entry{};
        e->kind = file_kind::other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_info(h, &info)) return -1;
    info.dwVolumeSerialNumber = serial_for(h, name, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, ours);
    file_kind kind = file_kind::regular;
    if (link_if_reparse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        kind = file_kind::link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        kind = file_kind::folder;
    }
    fill(info, kind, e);
    return 0;
}

// The failures that say there is no such entry: any other says only that
// the host could not look.
bool no_such_entry(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The path of the file that an open handle is of, as the system gives it
// ("\\?\X:\..."), links on the way resolved; false when it cannot say.
bool final_path(HANDLE h, std::wstring* out) {
    std::wstring path(wide_max, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), wide_max, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= wide_max) return false;
    path.resize(n);
    *out = std::move(path);
    return true;
}

// A link (a reparse point) at a name that was opened without following it:
// the handle is the link's own. Only files on a disk have one.
bool is_reparse_point(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    FILE_BASIC_INFO basic{};
    return !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
           (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

env_value get_env(const char* name, char* out, std::size_t size) {
    std::wstring value(wide_max, L'\0');
    // 0 for no such variable and for an empty one alike; a count of at
    // least the buffer's is the room a longer value would need.
    const DWORD n = GetEnvironmentVariableW(wide(name).c_str(), value.data(), wide_max);
    if (n == 0) return env_value::unset;
    if (n >= wide_max) return env_value::too_long;
    return narrow(value.c_str(), out, size) ? env_value::set : env_value::too_long;
}

bool default_drive(char letter, char* out, std::size_t size) {
    // The real drive.
    return fits(std::snprintf(out, size, "%c:\\", letter), size);
}

bool dosbox_user_config(char*, std::size_t) {
    // DOSBox for Windows keeps its file under the user's local application
    // data, a folder this build does not look up: the file is given by name.
    return false;
}

bool is_absolute(const char* path) {
    return path[0] == '\\' || path[0] == '/' ||
           (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

bool current_folder(char* out, std::size_t size) {
    std::wstring folder(wide_max, L'\0');
    const DWORD n = GetCurrentDirectoryW(wide_max, folder.data());
    return n > 0 && n < wide_max && narrow(folder.c_str(), out, size);
}

bool real_path(const char* path, char* out, std::size_t size) {
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring resolved;
    const bool known = final_path(h, &resolved);
    CloseHandle(h);
    if (!known) return false;
    const wchar_t* p = resolved.c_str();
    if (std::wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
        resolved[6] = L'\\';
        p = resolved.c_str() + 6;
    } else if (std::wcsncmp(p, L"\\\\?\\", 4) == 0) {
        p += 4;
    }
    return narrow(p, out, size);
}

namespace {

// The stamp of an open folder: its last write and change times, in steps of
// 100 nanoseconds (a folder has no size here).
bool stamp_of(HANDLE h, const std::wstring& name, folder_stamp* s) {
    BY_HANDLE_FILE_INFORMATION info;
    std::uint64_t changed = 0;
    if (!file_info(h, &info, &changed) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    info.dwVolumeSerialNumber = serial_for(h, &name, true, false);
    entry e;
    fill(info, file_kind::folder, &e);
    *s = folder_stamp{};
    s->device = e.device;
    s->inode = e.inode;
    s->mtime_sec = e.mtime_sec;
    s->mtime_nsec = e.mtime_nsec;
    split_time(changed, &s->ctime_sec, &s->ctime_nsec);
    return true;
}

// True under wine, which gives its programs the host's own file times: a
// folder's change time is the host's, which no program can set.
bool under_wine() {
    static const bool wine = from_ntdll<void (*)()>("wine_get_version") != nullptr;
    return wine;
}

// The stamp of the folder at `name` read by its name: its last write and
// change times, from NtQueryFullAttributesFile, which wine answers from the
// host's own look at the folder, without its server. A link there is
// followed.
bool stamp_by_name(const std::wstring& name, folder_stamp* s) {
    using to_nt_fn = BOOLEAN(WINAPI*)(PCWSTR, UNICODE_STRING*, PCWSTR*, void*);
    using query_fn = LONG(WINAPI*)(const OBJECT_ATTRIBUTES*, FILE_NETWORK_OPEN_INFORMATION*);
    using free_fn = void(WINAPI*)(UNICODE_STRING*);
    static const auto to_nt = from_ntdll<to_nt_fn>("RtlDosPathNameToNtPathName_U");
    static const auto query = from_ntdll<query_fn>("NtQueryFullAttributesFile");
    static const auto release = from_ntdll<free_fn>("RtlFreeUnicodeString");
    if (to_nt == nullptr || query == nullptr || release == nullptr) return false;
    UNICODE_STRING nt{};
    if (!to_nt(name.c_str(), &nt, nullptr, nullptr)) return false;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.ObjectName = &nt;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    FILE_NETWORK_OPEN_INFORMATION info{};
    const LONG status = query(&attributes, &info);
    release(&nt);
    if (status < 0 || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    *s = folder_stamp{};
    split_time(static_cast<std::uint64_t>(info.LastWriteTime.QuadPart), &s->mtime_sec, &s->mtime_nsec);
    split_time(static_cast<std::uint64_t>(info.ChangeTime.QuadPart), &s->ctime_sec, &s->ctime_nsec);
    return true;
}

}  // namespace

// Under wine a folder's stamp is its times, read by name: a folder changed,
// or renamed into another's place, shows another change time, the host's
// ctime, which no program sets back. What that misses (a link at the name
// turned to another folder of the same times, a folder put in place within
// the clock tick of the other's last change) cannot mislead there: wine
// finds a name whatever its case, so the names kept answer only for a name
// that the host has just found missing in every case, and at worst give a
// file made the case of a name that was there. On Windows, where a program
// may set every time of a folder, the stamp also holds which folder it is,
// from an open handle.
bool stamp_folder(const char* path, folder_stamp* stamp) {
    const std::wstring name = wide(path);
    if (under_wine()) return stamp_by_name(name, stamp);
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool stamped = stamp_of(h, name, stamp);
    CloseHandle(h);
    return stamped;
}

listing list_folder(const char* folder, folder_stamp* stamp, bool* stamped, void (*take)(const char* name, void* context),
                    void* context) {
    *stamped = stamp_folder(folder, stamp);
    char pattern[1024];
    if (!fits(std::snprintf(pattern, sizeof pattern, "%s\\*", folder), sizeof pattern)) return listing::cannot_list;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(wide(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (no_such_entry(GetLastError())) return listing::no_folder;
        // A file that is not a folder holds no entries (the system says so
        // in more than one way); any other failure leaves the folder unread.
        const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return no_such_entry(GetLastError()) ? listing::no_folder : listing::cannot_list;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? listing::no_folder : listing::cannot_list;
    }
    do {
        char name[1024];
        // A name that does not fit is one that no DOS path names.
        if (!narrow(data.cFileName, name, sizeof name) || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        take(name, context);
    } while (FindNextFileW(find, &data));
    const bool listed = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return listed ? listing::listed : listing::cannot_list;
}

void stat(const char* path, bool follow, entry* e) {
    *e = entry{};
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const std::wstring name = wide(path);
    // A name that is not there is told by its attributes, without an open
    // (which wine makes through its server, as it makes the close).
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) && no_such_entry(GetLastError())) return;
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (no_such_entry(GetLastError())) return;
        // There, but not to be opened (in use without sharing, say): a kind
        // of its own; or the host cannot look at all.
        if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
            e->kind = file_kind::other;
        } else if (!no_such_entry(GetLastError())) {
            e->kind = file_kind::unknown;
        }
        return;
    }
    if (fill_from(h, !follow, e, &name) != 0) {
        *e = entry{};
        e->kind = file_kind::unknown;
    }
    CloseHandle(h);
}

// The attributes alone answer for a name that is not there and for a folder
// that is no reparse point (never a device, never a link); anything else is
// opened, as stat opens it.
file_kind kind_of(const char* path, bool follow) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD a = data.dwFileAttributes;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return file_kind::folder;
    } else if (no_such_entry(GetLastError())) {
        return file_kind::missing;
    }
    entry e;
    stat(path, follow, &e);
    return e.kind;
}

file_kind presence_at(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return file_kind::other;
    return no_such_entry(GetLastError()) ? file_kind::missing : kind_of(path, false);
}

int fstat(handle h, entry* e) {
    *e = entry{};
    return fill_from(win(h), false, e, nullptr, true);
}

handle open(const char* path, open_how how, bool* created, file_mode create_mode) {
    *created = false;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Of the permission bits, the owner-write bit alone has a meaning here:
    // without it, a new file gets the read-only attribute (this handle still
    // writes it).
    const DWORD attributes = (create_mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
    const DWORD access = how == open_how::read ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    const std::wstring name = wide(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (how) {
        case open_how::read:
        case open_how::write:
            h = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
            break;
        case open_how::create_new:
            h = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW, flags | attributes, nullptr);
            *created = h != INVALID_HANDLE_VALUE;
            break;
        case open_how::truncate:
        case open_how::append:
            h = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW, flags | attributes, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                *created = true;
            } else if (GetLastError() == ERROR_FILE_EXISTS) {
                // Emptied below, once it is known to be no link.
                h = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
            }
            break;
    }
    if (h == INVALID_HANDLE_VALUE) return no_handle;
    // A link at the name was opened as itself, never followed; it is
    // refused, as a POSIX host refuses one, before anything acts on it.
    if (!*created && is_reparse_point(h)) {
        CloseHandle(h);
        return no_handle;
    }
    LARGE_INTEGER zero{};
    bool placed = true;
    if (how == open_how::append) placed = SetFilePointerEx(h, zero, nullptr, FILE_END) != 0;
    if (how == open_how::truncate && !*created) placed = SetEndOfFile(h) != 0;
    if (!placed) {
        CloseHandle(h);
        return no_handle;
    }
    // Its volume's serial, from its folder's when that was read already.
    static_cast<void>(serial_for(h, &name, false, true));
    return ours(h);
}

long read(handle h, void* buf, std::size_t n) {
    DWORD got = 0;
    if (!ReadFile(win(h), buf, static_cast<DWORD>(n), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

long read_at(handle h, std::int64_t offset, void* buf, std::size_t n) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(win(h), buf, static_cast<DWORD>(n), &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

long write(handle h, const void* buf, std::size_t n) {
    DWORD put = 0;
    if (!WriteFile(win(h), buf, static_cast<DWORD>(n), &put, nullptr)) return -1;
    return static_cast<long>(put);
}

int sync(handle h) {
    if (GetFileType(win(h)) != FILE_TYPE_DISK) return 0;
    return FlushFileBuffers(win(h)) ? 0 : -1;
}

int close(handle h) {
    {
        const std::lock_guard<std::mutex> held(serials_lock);
        handle_serials.erase(win(h));
    }
    return CloseHandle(win(h)) ? 0 : -1;
}

int truncate(handle h, std::int64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = length;
    return SetFilePointerEx(win(h), at, nullptr, FILE_BEGIN) && SetEndOfFile(win(h)) ? 0 : -1;
}

int seek_size(handle h, std::int64_t* size) {
    LARGE_INTEGER zero{};
    LARGE_INTEGER here;
    LARGE_INTEGER end;
    if (!SetFilePointerEx(win(h), zero, &here, FILE_CURRENT) || !SetFilePointerEx(win(h), zero, &end, FILE_END) ||
        !SetFilePointerEx(win(h), here, nullptr, FILE_BEGIN))
        return -1;
    *size = end.QuadPart;
    return 0;
}

int remove(const char* path) { return DeleteFileW(wide(path).c_str()) ? 0 : -1; }

namespace {

HANDLE held_diary = INVALID_HANDLE_VALUE;  // the diary's hold (take_write_lease)

// True when the diary's hold is on the file at `name`.
bool holds_diary_at(const std::wstring& name) {
    if (held_diary == INVALID_HANDLE_VALUE) return false;
    const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // (Both in the diary's folder, on one volume: the index tells.)
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = file_info(h, &a) && file_info(held_diary, &b) && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(h);
    return same;
}

}  // namespace

int replace(const char* from, const char* to) {
    // One rename, written through: the file at `to` is at every moment the
    // old one or the new one. (ReplaceFileW is not one step everywhere: it
    // may move the old file aside first, and a stop between its two moves
    // leaves no file at `to`.) The new file carries the access control of
    // the file it replaces from its creation on (copy_owner); a link at `to`
    // is replaced itself, never followed.
    //
    // Windows renames over no file that a handle holds open: the run's own
    // hold on the file at `to` goes first. Another program's handle
    // refuses the rename; that is told by EBUSY.
    const std::wstring target = wide(to);
    if (holds_diary_at(target)) release_lease(hold_of::diary);
    if (MoveFileExW(wide(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD error = GetLastError();
    bool held = error == ERROR_SHARING_VIOLATION;
    if (error == ERROR_ACCESS_DENIED) {
        // Denied for a handle open on the file, or for its rights: a handle
        // is what keeps an open for deletion from sharing.
        const HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
        held = probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    }
    errno = held ? EBUSY : 0;
    return -1;
}

// A reparse point at `from` is refused by the caller, which looks at it
// first; CreateHardLinkW fails on a name that is taken.
int link(const char* from, const char* to) {
    if (CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr)) return 0;
    // FAT volumes take no hard links.
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? 1 : -1;
}

int set_read_only(const char* path, bool read_only) {
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
    const DWORD read_only_bit = FILE_ATTRIBUTE_READONLY;
    const DWORD changed = read_only ? (attributes | read_only_bit) : (attributes & ~read_only_bit);
    return SetFileAttributesW(name.c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed) ? 0 : -1;
}

// The read-only attribute, as the permission bits that a C library on
// Windows gives for it.
int mode_of(const char* path, file_mode* mode) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
    *mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return 0;
}

namespace {

// The parts of a security descriptor that a file's replacement keeps.
constexpr SECURITY_INFORMATION owner_group_acl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The security descriptor of a file (its owner, group and access control
// list), self-relative, in a buffer of the caller's own.
bool security_of(const std::wstring& path, std::string* sd) {
    const SECURITY_INFORMATION what = owner_group_acl;
    DWORD need = 0;
    GetFileSecurityW(path.c_str(), what, nullptr, 0, &need);
    if (need == 0) return false;
    sd->assign(need, '\0');
    return GetFileSecurityW(path.c_str(), what, sd->data(), need, &need) != 0;
}

bool security_of(HANDLE h, std::string* sd) {
    const SECURITY_INFORMATION what = owner_group_acl;
    DWORD need = 0;
    GetKernelObjectSecurity(h, what, nullptr, 0, &need);
    if (need == 0) return false;
    sd->assign(need, '\0');
    return GetKernelObjectSecurity(h, what, sd->data(), need, &need) != 0;
}

bool same_sid(PSID a, PSID b) { return a == nullptr ? b == nullptr : b != nullptr && EqualSid(a, b); }

// Whether two access control lists hold the same entries, in the same
// order; null (no list: everyone may do anything) only equals null.
bool same_acl(PACL a, PACL b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->AceCount != b->AceCount) return false;
    for (WORD i = 0; i < a->AceCount; ++i) {
        void* x = nullptr;
        void* y = nullptr;
        if (!GetAce(a, i, &x) || !GetAce(b, i, &y)) return false;
        const auto size = static_cast<const ACE_HEADER*>(x)->AceSize;
        if (size != static_cast<const ACE_HEADER*>(y)->AceSize || std::memcmp(x, y, size) != 0) return false;
    }
    return true;
}

struct security_parts {
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    bool dacl_present = false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
};

bool parts_of(std::string& sd, security_parts* p) {
    PSECURITY_DESCRIPTOR d = sd.data();
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    DWORD revision = 0;
    if (!GetSecurityDescriptorOwner(d, &p->owner, &defaulted) ||
        !GetSecurityDescriptorGroup(d, &p->group, &defaulted) ||
        !GetSecurityDescriptorDacl(d, &present, &p->dacl, &defaulted) ||
        !GetSecurityDescriptorControl(d, &p->control, &revision))
        return false;
    p->dacl_present = present != 0;
    return true;
}

}  // namespace

// The security descriptor of the file at `from`, set on the open file as
// it is, through a handle of its own that may change it: its access control
// list entry for entry, inherited entries and protection from the folder
// included (no inheritance is worked out again), and its owner and group
// where this process may give them (another account's needs a privilege
// that a run seldom has: the new file is then this account's). A file that
// has them all already is left alone: on a host that keeps them as
// permission bits (wine), writing them again could only widen those. The
// attributes hidden, system and not-indexed come along.
int copy_owner(handle h, const char* from) {
    const std::wstring source = wide(from);
    // The source's owner, group and access list, read once a run: every
    // file the run makes takes the diary's, as they were at the first.
    static std::mutex read_lock;
    static std::map<std::wstring, std::string> read;
    std::string wanted;
    {
        const std::lock_guard<std::mutex> held(read_lock);
        const auto at = read.find(source);
        if (at != read.end()) {
            wanted = at->second;
        } else if (security_of(source, &wanted)) {
            read.emplace(source, wanted);
        } else {
            return -1;
        }
    }
    std::string now;
    security_parts want;
    security_parts have;
    if (!parts_of(wanted, &want)) return -1;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE w = ReOpenFile(win(h), READ_CONTROL | WRITE_DAC | WRITE_OWNER, share, flags);
    if (w == INVALID_HANDLE_VALUE) w = ReOpenFile(win(h), READ_CONTROL | WRITE_DAC, share, flags);
    if (w == INVALID_HANDLE_VALUE) return -1;
    int rc = -1;
    if (security_of(w, &now) && parts_of(now, &have)) {
        const bool same_acl_now = have.dacl_present == want.dacl_present && same_acl(have.dacl, want.dacl) &&
                                  (have.control & SE_DACL_PROTECTED) == (want.control & SE_DACL_PROTECTED);
        if (same_acl_now && same_sid(have.owner, want.owner) && same_sid(have.group, want.group)) {
            rc = 0;
        } else if (SetKernelObjectSecurity(w, owner_group_acl, wanted.data()) || same_acl_now ||
                   SetKernelObjectSecurity(w, DACL_SECURITY_INFORMATION, wanted.data())) {
            rc = 0;
        }
    }
    CloseHandle(w);
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (rc == 0 && attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept) != 0) {
        FILE_BASIC_INFO basic{};
        if (!GetFileInformationByHandleEx(win(h), FileBasicInfo, &basic, sizeof basic)) return -1;
        // Times of 0 are left as they are.
        basic.CreationTime.QuadPart = 0;
        basic.LastAccessTime.QuadPart = 0;
        basic.LastWriteTime.QuadPart = 0;
        basic.ChangeTime.QuadPart = 0;
        const DWORD own = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
        basic.FileAttributes = own | (attributes & kept);
        if (!SetFileInformationByHandle(win(h), FileBasicInfo, &basic, sizeof basic)) return -1;
    }
    return rc;
}

bool may_give_owner(const char*) { return true; }

// Accounts are security identifiers, not numbers.
bool process_account(std::uint32_t*) { return false; }

// A new file is this account's, and the record's access list is its own.
int give_owner(handle, const char*) { return 0; }

// The folder's access list is not read here (see dos::folder_writers_of).
folder_writers writers_of(const char*, const std::uint32_t*, char* open, std::size_t open_size) {
    if (open_size > 0) open[0] = '\0';
    return folder_writers::owner_only;
}

// Windows cannot force a folder; the renames are written through instead.
int sync_folder(const char*) { return 0; }

handle open_to_sync(const char* path, entry* e) {
    *e = entry{};
    // FlushFileBuffers asks for a handle that may write (one that the
    // read-only attribute refuses); a link at the name is opened as itself,
    // and told by `e`.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::wstring name = wide(path);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return no_handle;
    if (fill_from(h, true, e, &name, true) != 0) {
        CloseHandle(h);
        *e = entry{};
        return no_handle;
    }
    return ours(h);
}

// As sync_folder: nothing to force.
int open_folder_to_sync(const char*, handle* h) {
    *h = no_handle;
    return 0;
}

// Handles are not counted in hundreds.
std::size_t open_file_limit() { return 0; }

bool folder_writable(const char* folder, bool try_create) {
    const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    if (!try_create) return true;
    // Under a name that no file has, deleted by the system when it is
    // closed, even when the process is killed.
    for (char digit = '0'; digit <= '9'; ++digit) {
        char probe[1024];
        if (!fits(std::snprintf(probe, sizeof probe, "%s\\VANTEL%c.$$$", folder, digit), sizeof probe)) return false;
        HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
        if (h == INVALID_HANDLE_VALUE) return false;
        return CloseHandle(h) != 0;
    }
    return false;
}

namespace {

// The lock file's name, in the folder it locks.
constexpr char lock_name[] = "VANTEL.LCK";

bool same_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Whether the open `h` is a regular file at the lock file's name in the
// folder whose final path is `folder`: no folder, no link (a reparse
// point), and no file elsewhere that the name leads to (a host that shows a
// link as a plain file still resolves it in the final path).
bool is_lock_file(HANDLE h, const std::wstring& folder) {
    entry e;
    std::wstring got;
    if (fill_from(h, true, &e) != 0 || e.kind != file_kind::regular || !final_path(h, &got)) return false;
    std::wstring want = folder;
    if (want.empty() || want.back() != L'\\') want += L'\\';
    want += wide(lock_name);
    return same_name(got, want);
}

// What one attempt at the lock file came to.
enum class attempt { held, taken, no_locks, failed, gone, refused };

// Locks the open lock file `h`: kept open and locked to the end (`keep`),
// or only tested, and closed at once.
attempt lock_open_file(HANDLE h, bool keep) {
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (keep ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h, flags, 0, 1, 0, &at)) {
        if (!keep) {
            UnlockFileEx(h, 0, 1, 0, &at);
            CloseHandle(h);
        }
        return attempt::held;
    }
    const DWORD error = GetLastError();
    // A file system without byte-range locks: the handle, open without
    // sharing, still keeps other runs off as far as the system enforces
    // that, and stays open.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        if (!keep) CloseHandle(h);
        return attempt::no_locks;
    }
    CloseHandle(h);
    return error == ERROR_LOCK_VIOLATION ? attempt::taken : attempt::failed;
}

// The lock file that stands at `name` already, opened for reading only and
// never written or deleted: without sharing, to hold it (`keep`), or
// sharing all, to test it.
attempt use_existing(const std::wstring& name, const std::wstring& folder, bool keep) {
    const DWORD share = keep ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Open without sharing: another run holds it.
        if (error == ERROR_SHARING_VIOLATION) return attempt::taken;
        if (no_such_entry(error)) return attempt::gone;
        // The system refuses a file that is being deleted (the lock file of
        // a run that has just ended) as if access were denied.
        return error == ERROR_ACCESS_DENIED ? attempt::refused : attempt::failed;
    }
    if (!is_lock_file(h, folder)) {
        CloseHandle(h);
        return attempt::failed;
    }
    return lock_open_file(h, keep);
}

}  // namespace

bool lock_file(const char* folder, char* out, std::size_t size) {
    const std::size_t len = std::strlen(folder);
    const bool separated = len > 0 && (folder[len - 1] == '\\' || folder[len - 1] == '/');
    return fits(std::snprintf(out, size, "%s%s%s", folder, separated ? "" : "\\", lock_name), size);
}

// The lock is a file of the program's own in the folder, VANTEL.LCK,
// created here (CREATE_NEW), opened without sharing and without following
// a link at its name, locked with LockFileEx, and deleted by the system when
// the process ends, however it ends. A VANTEL.LCK that stands there already
// is never written or deleted. Held open by another run (without sharing),
// it is taken. Held by nobody, it is one that the system never deleted
// because it stopped with its run (a crash, a power cut), or one that
// another hand put there: it serves as the lock as it is, opened for
// reading only, without sharing, and locked. A folder, a link or anything
// else at that name, or a name that cannot be opened, is a failure, never a
// free lock.
lock_answer lock_folder(const char* folder, bool create, entry* id, bool* made) {
    *made = false;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE dir = CreateFileW(wide(folder).c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return lock_answer::failed;
    std::wstring folder_final;
    const bool looked =
        fill_from(dir, false, id) == 0 && id->kind == file_kind::folder && final_path(dir, &folder_final);
    CloseHandle(dir);
    char name[1024];
    if (!looked || !lock_file(folder, name, sizeof name)) return lock_answer::failed;
    const std::wstring lock = wide(name);
    // The file of a run that has just ended may still be on its way out: a
    // few tries, a short while apart.
    int refused_here = 0;
    for (int tries = 0; tries < 40; ++tries) {
        if (tries > 0) Sleep(25);
        attempt found = attempt::failed;
        if (create) {
            const DWORD flags = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT;
            HANDLE h = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                // Made here: closing it deletes it.
                if (!is_lock_file(h, folder_final)) {
                    CloseHandle(h);
                    return lock_answer::failed;
                }
                found = lock_open_file(h, true);
                // Kept open, it stays to the end; closed, the system has
                // deleted it.
                *made = found == attempt::held || found == attempt::no_locks;
            } else {
                const DWORD error = GetLastError();
                // A folder that takes no new file (a write-protected disk,
                // a folder this account may not add to): no lock file here,
                // and no file of this account's either.
                if (error == ERROR_WRITE_PROTECT) return lock_answer::no_new_file;
                if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED &&
                    error != ERROR_SHARING_VIOLATION)
                    return lock_answer::failed;
                found = use_existing(lock, folder_final, true);
                // Refused with nothing at the name, twice in a row: not a
                // file on its way out, but the folder.
                refused_here = error == ERROR_ACCESS_DENIED && found == attempt::gone ? refused_here + 1 : 0;
                if (refused_here == 2) return lock_answer::no_new_file;
            }
        } else {
            found = use_existing(lock, folder_final, false);
            // None there: a run would make its own.
            if (found == attempt::gone) return lock_answer::held;
        }
        switch (found) {
            case attempt::held: return lock_answer::held;
            case attempt::taken: return lock_answer::taken;
            case attempt::no_locks: return lock_answer::unsupported;
            case attempt::failed: return lock_answer::failed;
            case attempt::gone:
            case attempt::refused: break;
        }
    }
    return lock_answer::failed;
}

bool free_space(const char* folder, std::uint64_t* avail, std::uint64_t* total) {
    ULARGE_INTEGER caller;
    ULARGE_INTEGER all;
    if (!GetDiskFreeSpaceExW(wide(folder).c_str(), &caller, &all, nullptr)) return false;
    *avail = caller.QuadPart;
    *total = all.QuadPart;
    return true;
}

int random_bytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return -1;
        for (int i = 0; i < 4 && n > 0; ++i, --n) *p++ = static_cast<unsigned char>(value >> (8 * i));
    }
    return 0;
}

namespace {

// The volume that holds `path`: its serial, as the entry's own information
// gives it, and its file system's name, asked through a handle of the entry.
bool volume_of(const char* path, DWORD* serial, wchar_t* fs_name, DWORD fs_size) {
    const HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    if (ok) *serial = info.dwVolumeSerialNumber;
    ok = ok && GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, fs_name, fs_size) != 0;
    CloseHandle(h);
    return ok;
}

// The boot time, as the kernel keeps it: the time of day's information of
// NtQuerySystemInformation (its class 3), asked of ntdll by name.
bool boot_time(std::uint64_t* at) {
    struct time_of_day {
        LARGE_INTEGER boot_time;
        LARGE_INTEGER current_time;
        LARGE_INTEGER time_zone_bias;
        ULONG time_zone_id;
        ULONG reserved;
        ULONGLONG boot_time_bias;
        ULONGLONG sleep_time_bias;
    };
    using query_fn = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    const auto query = from_ntdll<query_fn>("NtQuerySystemInformation");
    time_of_day info{};
    ULONG got = 0;
    if (query == nullptr || query(3, &info, sizeof info, &got) < 0) return false;
    *at = static_cast<std::uint64_t>(info.boot_time.QuadPart);
    return *at != 0;
}

}  // namespace

void origin_of(const char* path, char* boot, std::size_t boot_size, char* mount, std::size_t mount_size) {
    if (boot_size > 0) boot[0] = '\0';
    if (mount_size > 0) mount[0] = '\0';
    std::uint64_t at = 0;
    if (boot_time(&at)) std::snprintf(boot, boot_size, "b%llx", static_cast<unsigned long long>(at));
    // File IDs last on NTFS; on FAT they move with the directory entry.
    DWORD serial = 0;
    wchar_t fs_name[MAX_PATH + 1] = L"";
    if (volume_of(path, &serial, fs_name, MAX_PATH + 1) && std::wcscmp(fs_name, L"NTFS") == 0)
        std::snprintf(mount, mount_size, "v%08lx", static_cast<unsigned long>(serial));
}

void lasting_volume(const char* path, char* out, std::size_t size) {
    if (size > 0) out[0] = '\0';
    DWORD serial = 0;
    wchar_t fs_name[MAX_PATH + 1] = L"";
    if (volume_of(path, &serial, fs_name, MAX_PATH + 1))
        std::snprintf(out, size, "serial:%08lx", static_cast<unsigned long>(serial));
}

void local_date(int* year, int* month, int* day) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    *year = now.wYear;
    *month = now.wMonth;
    *day = now.wDay;
}

void console_start() {
    // Byte for byte as on any host: no CR added before a line feed, on each
    // standard stream that has a handle. A missing standard handle leaves
    // nothing for a file to take: files are opened here as system handles,
    // never as C library descriptors, so console text cannot land in one;
    // it goes nowhere, as it would to the null device.
    const auto has_handle = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE;
    };
    if (has_handle(STD_OUTPUT_HANDLE)) _setmode(_fileno(stdout), _O_BINARY);
    if (has_handle(STD_ERROR_HANDLE)) _setmode(_fileno(stderr), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

int console_write(const char* text, std::size_t n, bool to_errors) {
    // What the C library holds goes first; then the text in one write of the
    // descriptor's own (binary, from console_start on), where printf on an
    // unbuffered stream would hand the system one byte at a time.
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = _fileno(to_errors ? stderr : stdout);
    if (fd < 0) return -1;
    while (n > 0) {
        const unsigned int chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(n);
        const int put = _write(fd, text, chunk);
        if (put <= 0) return -1;
        text += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

int append_run_log(const char*, char*, std::size_t) { return 1; }

// The diary's hold is a second handle on its file that shares reading and
// deletion, never writing. While it is open, an open for writing anywhere
// fails (a DOS program in DOSBox is told "access denied"), and one that
// had it open for writing before keeps the hold from being had at all.
hold_answer take_write_lease(handle h, hold_of of) {
    // The new diary is open for writing here: no share mode would keep
    // others from writing it that this very handle does not break.
    if (of != hold_of::diary) return hold_answer::cannot_tell;
    release_lease(of);  // one file held at a time
    // The same file as the handle's, whatever its name names by now.
    const HANDLE again = ReOpenFile(win(h), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    if (again != INVALID_HANDLE_VALUE) {
        held_diary = again;
        return hold_answer::held;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? hold_answer::open_elsewhere : hold_answer::cannot_tell;
}

// Another program's open for writing fails meanwhile: no open breaks the
// hold, and none is kept waiting.
bool lease_broken(hold_of) { return false; }

void release_lease(hold_of of) {
    if (of != hold_of::diary || held_diary == INVALID_HANDLE_VALUE) return;
    CloseHandle(held_diary);
    held_diary = INVALID_HANDLE_VALUE;
}

bool others_open(std::uint64_t, std::uint64_t, char*, std::size_t) { return false; }

void clear_screen() {
    // The console itself, not standard output, and only when there is one.
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(h, &info)) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        const COORD top_left{0, 0};
        DWORD done = 0;
        FillConsoleOutputCharacterW(h, L' ', cells, top_left, &done);
        FillConsoleOutputAttribute(h, info.wAttributes, cells, top_left, &done);
        SetConsoleCursorPosition(h, top_left);
    }
    CloseHandle(h);
}

void sleep_seconds(unsigned seconds) { Sleep(static_cast<DWORD>(seconds) * 1000u); }

}  // namespace dos::host
