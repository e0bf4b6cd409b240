// File attributes, deletion, handles, lengths and end marks on the DOS
// drives. The read-only attribute is checked here rather than left to the
// host, which lets root (and, on some hosts, others) write anything.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "byte_sum.h"
#include "content_hash.h"
#include "drive.h"
#include "host.h"
#include "names.h"

namespace dos {
namespace {

// The entry at `dos_path`, a link there followed; false when there is none
// or the host cannot look at it.
bool host_entry(const char* dos_path, char* path, host::entry* e) {
    *e = host::entry{};
    // `path` must have room for PATH_MAX bytes: it arrives as a bare pointer, so the limit comes
    // from this constant and not from sizeof.
    if (!host_path(dos_path, false, path, PATH_MAX)) return false;
    host::stat(path, true, e);
    // Missing and unknown both end as false here; scan_end_mark, which has to tell them apart,
    // asks map_path and host::stat itself.
    return e->kind != file_kind::missing && e->kind != file_kind::unknown;
}

// One buffer for the whole process, shared by scan_end_mark and checksum_file. Each uses up a
// block before it reads the next, so two such calls must not run at the same time.
unsigned char read_buffer[64 * 1024];

// Open handles of `open`, by the small number that stands for each.
host::handle handles[8] = {host::no_handle, host::no_handle, host::no_handle, host::no_handle,
                           host::no_handle, host::no_handle, host::no_handle, host::no_handle};

// Turns a number from a caller into a host handle. A number outside 0 to 7 gives the same
// no_handle as a free slot, so callers need a single test and never index the table with a bad
// number.
host::handle handle_of(int number) {
    if (number < 0 || number >= static_cast<int>(sizeof handles / sizeof handles[0])) return host::no_handle;
    return handles[number];
}

// Opens a regular file to read, never through a link at its name.
host::handle open_regular(const char* dos_path, host::entry* e) {
    char path[PATH_MAX];
    if (!host_path(dos_path, false, path, sizeof path)) return host::no_handle;
    bool created = false;
    const host::handle h = host::open(path, host::open_how::read, &created);
    if (h == host::no_handle) return h;
    // The kind is asked of the open handle, not of the name, so the file checked is the one that
    // will be read even if the name is given to another meanwhile.
    if (host::fstat(h, e) != 0 || e->kind != file_kind::regular) {
        host::close(h);
        return host::no_handle;
    }
    return h;
}

}  // namespace

int access(const char* dos_path, int mode) {
    char path[PATH_MAX];
    host::entry e;
    if (!host_entry(dos_path, path, &e)) return -1;
    // Only mode 2 looks at the read-only attribute; any other mode asks no more than that the
    // entry exists. A folder passes whatever its attribute says.
    if (mode == 2 && e.kind != file_kind::folder && e.read_only) return -1;
    return 0;
}

int unlink(const char* dos_path) {
    char path[PATH_MAX];
    host::entry e;
    if (!host_entry(dos_path, path, &e)) return -1;
    // host_entry followed a link, so kind and attribute are those of the file it leads to.
    if (e.kind == file_kind::folder || e.read_only) return -1;
    // Made before the name goes and told of the deletion only once the host has done it; a failed
    // removal leaves without that call. rename and link keep the same order.
    detail::name_change change = detail::name_change::of_name(path);
    if (host::remove(path) != 0) return -1;
    change.deleted(path);
    return 0;
}

int rename(const char* from, const char* to) {
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    host::entry e;
    if (!host_entry(from, from_path, &e) || e.kind == file_kind::folder) return -1;
    // `to` need not exist yet, so it is mapped with true, like the new name in link.
    if (!host_path(to, true, to_path, sizeof to_path)) return -1;
    // Whatever stands at `to` must be seen to be replaceable.
    host::stat(to_path, true, &e);
    // Nothing at `to` is fine, and the attribute counts only when something is there. Unknown is
    // refused because a file that cannot be looked at might be read-only.
    if (e.kind == file_kind::folder || e.kind == file_kind::unknown || (e.kind != file_kind::missing && e.read_only))
        return -1;
    // A rename changes two names, one that goes and one that appears, so each has its own record,
    // and both are begun before the replace.
    detail::name_change away = detail::name_change::of_name(from_path);
    detail::name_change onto = detail::name_change::of_name(to_path);
    if (host::replace(from_path, to_path) != 0) return -1;
    away.deleted(from_path);
    onto.made(to_path);
    return 0;
}

// Gives 0 when the second name was made, -1 on failure, and a positive value when the file system
// has no links, so that a caller can go another way.
int link(const char* existing, const char* new_name) {
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    if (!host_path(existing, false, from_path, sizeof from_path) || !host_path(new_name, true, to_path, sizeof to_path))
        return -1;
    host::entry e;
    // Looks without following, so a link at `existing` shows as a link and is refused by the next
    // test.
    host::stat(from_path, false, &e);
    if (e.kind != file_kind::regular) return -1;
    detail::name_change change = detail::name_change::of_name(to_path);
    const int saved = errno;
    const int linked = host::link(from_path, to_path);
    if (linked == 0) change.made(to_path);
    // A file system without links refused one: no failure, and no reason
    // left behind for a later one.
    if (linked > 0) errno = saved;
    return linked;
}

bool may_give_owner(const char* dos_path) {
    char path[PATH_MAX];
    host::entry e;
    return host_entry(dos_path, path, &e) && host::may_give_owner(path);
}

bool process_account(std::uint32_t* account) { return host::process_account(account); }

// Looks at the folder that would hold `dos_path`; the file itself need not exist. `*owner` is
// written only when the answer is true.
bool folder_owner(const char* dos_path, std::uint32_t* owner) {
    char path[PATH_MAX];
    if (!host_path(dos_path, true, path, sizeof path)) return false;
    detail::cut_to_folder(path);
    host::entry e;
    host::stat(path, true, &e);
    if (e.kind != file_kind::folder || !e.owner_known) return false;
    *owner = e.owner;
    return true;
}

folder_writers folder_writers_of(const char* dos_path, const std::uint32_t* owner, char* folder,
                                 std::size_t folder_size) {
    char path[PATH_MAX];
    // A name that cannot be mapped gives unknown, and `folder` is then left as the caller had it.
    if (!host_path(dos_path, true, path, sizeof path)) return folder_writers::unknown;
    detail::cut_to_folder(path);
    return host::writers_of(path, owner, folder, folder_size);
}

bool folder_writable(const char* dos_path, bool try_create) {
    char path[PATH_MAX];
    if (!host_path(dos_path, true, path, sizeof path)) return false;
    detail::cut_to_folder(path);
    // Without `try_create` the host is only asked and no name is touched, so no name_change is
    // needed.
    if (!try_create) return host::folder_writable(path, false);
    // The probe leaves the names as they were when it succeeds.
    detail::name_change change = detail::name_change::in_folder(path);
    // A failed probe returns before kept(), since the names are then not known to be as they were.
    if (!host::folder_writable(path, true)) return false;
    change.kept();
    return true;
}

int mode_of(const char* dos_path, file_mode* mode) {
    char path[PATH_MAX];
    host::entry e;
    if (!host_entry(dos_path, path, &e)) return -1;
    return host::mode_of(path, mode);
}

int set_read_only(const char* dos_path, bool read_only) {
    char path[PATH_MAX];
    host::entry e;
    if (!host_entry(dos_path, path, &e)) return -1;
    return host::set_read_only(path, read_only);
}

// Returns the lowest free slot of `handles`, 0 to 7, and not the host's own handle. The access
// mode is ignored: files are opened to read whatever is passed.
int open(const char* dos_path, unsigned /*access_mode*/) {
    char path[PATH_MAX];
    if (!host_path(dos_path, false, path, sizeof path)) return -1;
    int number = 0;
    while (number < static_cast<int>(sizeof handles / sizeof handles[0]) && handles[number] != host::no_handle) ++number;
    // With all eight slots taken the call fails before the file is touched, so no host handle is
    // left without a number.
    if (number == static_cast<int>(sizeof handles / sizeof handles[0])) return -1;
    // Follows a link, as the size of a file does; never waits.
    host::entry e;
    host::stat(path, false, &e);
    // A link is replaced in `path` by the real path of its target and looked at again, so the kind
    // tested below is the target's.
    if (e.kind == file_kind::link && host::real_path(path, path, sizeof path)) host::stat(path, false, &e);
    if (e.kind == file_kind::missing || e.kind == file_kind::unknown || e.kind == file_kind::folder) return -1;
    bool created = false;
    const host::handle h = host::open(path, host::open_how::read, &created);
    if (h == host::no_handle) return -1;
    // Asked again of the handle, since the name may have come to stand for something else after
    // the look above.
    if (host::fstat(h, &e) != 0 || e.kind == file_kind::folder) {
        host::close(h);
        return -1;
    }
    handles[number] = h;
    return number;
}

int fstat(int handle, struct stat* st) {
    const host::handle h = handle_of(handle);
    host::entry e;
    if (h == host::no_handle || host::fstat(h, &e) != 0) return -1;
    // open lets through kinds other than folders and regular files; these have no length to seek
    // to and are given as 0.
    if (e.kind != file_kind::regular) {
        st->st_size = 0;
        return 0;
    }
    return host::seek_size(h, &st->st_size);
}

void close(int handle) {
    const host::handle h = handle_of(handle);
    if (h == host::no_handle) return;
    host::close(h);
    // Frees the slot for open and makes a second close of the same number do nothing. The index is
    // in range here, because handle_of gave a real handle for it.
    handles[handle] = host::no_handle;
}

long read_at(int handle, std::int64_t offset, void* buf, std::size_t n) {
    const host::handle h = handle_of(handle);
    return h == host::no_handle ? -1 : host::read_at(h, offset, buf, n);
}

std::int64_t file_size(const char* dos_path) {
    char path[PATH_MAX];
    host::entry e;
    if (!host_entry(dos_path, path, &e)) return -1;
    return e.size;
}

// Reads once from `start`, for `length` bytes or to the end of the file when `length` is negative.
// Up to the first 0x1A it searches for that mark; after it, for any other byte. Sizes and
// positions in `em` count from `start`.
int scan_end_mark(const char* dos_path, end_mark* em, std::int64_t start, std::int64_t length) {
    *em = end_mark{};
    if (start < 0) return -1;
    char path[PATH_MAX];
    host::entry e;
    const detail::mapping mapped = detail::map_path(dos_path, false, path, sizeof path);
    // A missing file is a good answer, 0 with `em` as just cleared; a name that cannot be resolved
    // is a failure.
    if (mapped != detail::mapping::ok) return mapped == detail::mapping::missing ? 0 : -1;
    // Not followed, so a link whose target is gone is not taken for a missing file.
    host::stat(path, false, &e);
    if (e.kind == file_kind::missing) return 0;
    if (e.kind == file_kind::unknown) return -1;
    const host::handle h = open_regular(dos_path, &e);
    if (h == host::no_handle) return -1;
    detail::content_hash sum;
    std::int64_t offset = 0;
    std::int64_t first_mark = -1;
    int before_mark = -1;
    int last = -1;
    for (;;) {
        std::size_t want = sizeof read_buffer;
        // With a length of 70000 and full reads, `want` is 65536, then 4464, then 0, which ends
        // the loop.
        if (length >= 0 && length - offset < static_cast<std::int64_t>(want))
            want = static_cast<std::size_t>(length - offset);
        if (want == 0) break;
        const long r = host::read_at(h, start + offset, read_buffer, want);
        if (r < 0) {
            host::close(h);
            return -1;
        }
        // The file ending before `length` is no failure here, unlike in checksum_file; `em->size`
        // then tells how much there was.
        if (r == 0) break;
        const auto n = static_cast<std::size_t>(r);
        // The sum takes in every byte read, marks and what follows them included.
        sum.add(read_buffer, n);
        std::size_t from = 0;
        if (first_mark < 0) {
            const void* z = std::memchr(read_buffer, 0x1A, n);
            if (z == nullptr) {
                last = read_buffer[n - 1];
                offset += r;
                continue;
            }
            from = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - read_buffer);
            first_mark = offset + static_cast<std::int64_t>(from);
            // When the mark is the first byte of a block, the byte before it was in the block
            // before, kept in `last`; with no byte before it at all, this stays -1.
            before_mark = from > 0 ? read_buffer[from - 1] : last;
        }
        // Starts at the mark in the block that holds it and at 0 in later ones. Once other data is
        // found the search stops, but reading goes on for the size and the sum.
        for (std::size_t i = from; i < n && !em->data_after; ++i)
            if (read_buffer[i] != 0x1A) em->data_after = true;
        offset += r;
    }
    host::close(h);
    em->size = offset;
    em->data_end = first_mark >= 0 ? first_mark : offset;
    const std::int64_t tail = em->size - em->data_end;
    // For "ab" and three marks, size is 5 and data_end 2, so marks is 3. Marks with data after
    // them count as 0, and a tail too long for an int is held at INT_MAX.
    em->marks = em->data_after ? 0 : static_cast<int>(tail > INT_MAX ? INT_MAX : tail);
    em->last_data_byte = first_mark >= 0 ? before_mark : last;
    em->checksum = sum.value();
    return 0;
}

// Sums exactly the first `length` bytes. `*out` is written only on success.
int checksum_file(const char* dos_path, std::int64_t length, content_sum* out, sum_form form) {
    host::entry e;
    if (length < 0) return -1;
    const host::handle h = open_regular(dos_path, &e);
    if (h == host::no_handle) return -1;
    detail::content_hash sum;
    detail::byte_sum older;
    std::int64_t left = length;
    bool ok = true;
    while (left > 0) {
        const std::size_t want = left < static_cast<std::int64_t>(sizeof read_buffer) ? static_cast<std::size_t>(left)
                                                                                       : sizeof read_buffer;
        const long r = host::read(h, read_buffer, want);
        // The end of the file counts as failure like a read error: a sum of fewer bytes than asked
        // for must not pass as one of `length`.
        if (r <= 0) {
            ok = false;
            break;
        }
        if (form == sum_form::xxh3) {
            sum.add(read_buffer, static_cast<std::size_t>(r));
        } else {
            older.add(read_buffer, static_cast<std::size_t>(r));
        }
        left -= r;
    }
    host::close(h);
    if (!ok) return -1;
    *out = form == sum_form::xxh3 ? sum.value() : content_sum{older.value(), 0};
    return 0;
}

// Shortens a file and never lengthens it: one already at or under `length` gives 0 untouched.
// `expect` is compared by device and inode only, so a file that has grown since it was identified
// still matches.
int cut_file(const char* dos_path, std::int64_t length, const file_id* expect) {
    char path[PATH_MAX];
    if (length < 0 || !host_path(dos_path, false, path, sizeof path)) return -1;
    bool created = false;
    const host::handle h = host::open(path, host::open_how::write, &created);
    if (h == host::no_handle) return -1;
    host::entry e;
    int rc = -1;
    // These checks are made on the handle that is cut, so no other file can take its place between
    // check and cut.
    if (host::fstat(h, &e) == 0 && e.kind == file_kind::regular && !e.read_only &&
        (expect == nullptr || (e.device == expect->device && e.inode == expect->inode)))
        rc = e.size <= length || (host::truncate(h, length) == 0 && host::sync(h) == 0) ? 0 : -1;
    // Closed on every path; a failed close turns even a good cut into -1.
    if (host::close(h) != 0) rc = -1;
    return rc;
}

int sync_folder(const char* dos_path) {
    char path[PATH_MAX];
    if (!detail::folder_path(dos_path, path, sizeof path)) return -1;
    return host::sync_folder(path);
}

}  // namespace dos
