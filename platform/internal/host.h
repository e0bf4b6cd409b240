// Internal to platform/: the calls that the DOS services make on the host,
// one implementation for each kind of host (platform/posix/, and others
// beside it), chosen by the build. Paths here are host paths, in UTF-8.
#pragma once

// Only the platform library's own sources see this folder (its private
// include folder); everything above the DOS services includes platform/dos.h.
#ifndef VANTEL_PLATFORM_INTERNALS
#error "platform/internal/ belongs to the platform library alone: include platform/dos.h"
#endif

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

namespace dos::host {

using handle = std::int64_t;
inline constexpr handle no_handle = -1;

// What the host says of an entry.
struct entry {
    file_kind kind = file_kind::missing;
    bool read_only = false;  // the read-only attribute
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    bool owner_known = false;  // the host keeps an owner's number (POSIX)
    std::uint32_t owner = 0;
    std::uint32_t permissions = 0;  // 07777 at most, where the owner is known
};

// ---- Names -------------------------------------------------------------

// What get_env found.
enum class env_value {
    set,       // the value is in `out`
    unset,     // no such variable, or an empty one
    too_long,  // a value that does not fit `out`
};

// The value of an environment variable, into `out`.
env_value get_env(const char* name, char* out, std::size_t size);

// The host folder of a drive that no variable names.
bool default_drive(char letter, char* out, std::size_t size);

// The configuration file that DOSBox reads for this user when it is started
// without one. False where none can be named: no home folder (HOME unset or
// empty), or a host whose DOSBox keeps it elsewhere.
bool dosbox_user_config(char* out, std::size_t size);

bool is_absolute(const char* path);
bool current_folder(char* out, std::size_t size);

// The path of the file that `path` finally names, links followed.
bool real_path(const char* path, char* out, std::size_t size);

// What a search of a folder found.
enum class search { found, none, cannot_list };

// The marks of a folder that the host changes whenever a name in it is made,
// renamed or deleted (and at some other times too): which folder it is
// (but under wine, where the times alone are read: see stamp_folder), the
// times of its last change, to the nanosecond where the host keeps them,
// and its size where the host gives one.
struct folder_stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    std::int64_t ctime_sec = 0;
    long ctime_nsec = 0;
    std::int64_t size = 0;

    bool operator==(const folder_stamp&) const = default;
};

// The stamp of the folder at `path`, a link there followed. False when it is
// not a folder, or the host cannot look at it.
bool stamp_folder(const char* path, folder_stamp* stamp);

// What a listing of a folder came to.
enum class listing {
    listed,       // every name was handed over
    no_folder,    // there is no such folder, or it is not a folder
    cannot_list,  // the folder cannot be read, or its reading failed midway
};

// Hands each name in `folder` ("." and ".." aside) to `take`, with
// `context`. The folder's stamp is taken first, before its names are read,
// into `stamp` (`stamped` tells whether it could be): a name made during the
// listing leaves the folder with another stamp than this one.
listing list_folder(const char* folder, folder_stamp* stamp, bool* stamped, void (*take)(const char* name, void* context),
                    void* context);

// ---- Status ------------------------------------------------------------

// Of the entry at `path`, following a link there only when `follow` is set.
// Kind missing only when there is no such entry (nor a folder on the way);
// unknown when the host could not look (denied, a loop of links, a name too
// long, an I/O error).
void stat(const char* path, bool follow, entry* e);
int fstat(handle h, entry* e);

// The kind that stat(path, follow) gives, found more cheaply where the host
// can say it without opening the entry: a name that is not there, or a
// folder that is no link (Windows reads a file's identity from its volume,
// which costs far more than the file's attributes).
file_kind kind_of(const char* path, bool follow);

// Whether there is an entry at `path` (a link there not followed), where
// its kind does not matter: file_kind::missing, file_kind::unknown (the host
// cannot look), or any other kind, which then need not be the entry's own
// (a Windows host tells a name that is there from its attributes alone,
// without the open that the kind of a file takes).
file_kind presence_at(const char* path);

// ---- Files -------------------------------------------------------------

enum class open_how {
    read,        // an existing file
    write,       // an existing file, to write in place
    truncate,    // created, or emptied
    append,      // created, or written at its end
    create_new,  // created; fails when the name is taken
};

// Opens a file. Never follows a link at the last name, and never waits (a
// pipe without a writer fails or opens at once). `created` tells whether
// the file was made here; a file made here gets the permission bits
// `create_mode` (the umask applying) and, where this process may give them,
// the owner and group of its folder.
handle open(const char* path, open_how how, bool* created, file_mode create_mode = default_file_mode);
long read(handle h, void* buf, std::size_t n);
long read_at(handle h, std::int64_t offset, void* buf, std::size_t n);
long write(handle h, const void* buf, std::size_t n);
// Forces the file's data to the disk; 0 also for a file that has nothing
// to force (a device).
int sync(handle h);
int close(handle h);
int truncate(handle h, std::int64_t length);
// The length, found by seeking to the end and back.
int seek_size(handle h, std::int64_t* size);

int remove(const char* path);
// Puts `from` in the place of `to` in one step, replacing a file there.
int replace(const char* from, const char* to);
// Gives the file `from` the second name `to`, which must not exist; a link
// at `from` is never followed. 0; 1 when the file system takes no hard
// links; -1 otherwise.
int link(const char* from, const char* to);
int set_read_only(const char* path, bool read_only);

// ---- Owners and permissions --------------------------------------------

// The permission bits of the file at `path`, a link followed.
int mode_of(const char* path, file_mode* mode);
// Gives the open file the owner, group and permissions of the file at `from`.
int copy_owner(handle h, const char* from);
// Whether this process may give a new file the owner of the file at `path`.
bool may_give_owner(const char* path);
// The account number this process acts as; false where there is none.
bool process_account(std::uint32_t* account);
// Gives the open file the owner and group of the file at `from`, where they
// are not its own already; its permissions stay.
int give_owner(handle h, const char* from);
// Whether an account other than `*owner` (the folder's owner when null)
// and root may change what the names in `folder` stand for; the folder
// that lets it into `open` (see dos::folder_writers_of).
folder_writers writers_of(const char* folder, const std::uint32_t* owner, char* open, std::size_t open_size);

// ---- Folders -----------------------------------------------------------

// Forces the names in `folder` to the disk, where the host can.
int sync_folder(const char* folder);
// Whether `folder` takes a new file: tried, leaving nothing behind, with
// `try_create`; otherwise as far as can be told without trying.
bool folder_writable(const char* folder, bool try_create);
// Takes an exclusive lock on `folder` that the host drops when the process
// ends, however it ends. held; taken when another process holds it;
// unsupported when the folder's file system takes no locks at all (nothing
// is held then, beyond what the host keeps open of its own); no_new_file,
// where the host locks through a file of its own, when the folder takes no
// new file (write-protected, or closed to this account), so that no lock
// file can be made there (nor any other file of this process's); failed
// when it cannot be locked for any other reason. Without `create`, nothing is made that the lock would need:
// a host that locks through a file of its own only tells whether another
// process holds that file, and holds nothing itself. `id` receives the
// folder's identity; `made` tells whether the call left a file of its own in
// the folder (its lock file, which stays until the process ends).
lock_answer lock_folder(const char* folder, bool create, entry* id, bool* made);

// The file that a lock of `folder` is held through, where the host locks
// through a file of its own; false where it locks the folder itself.
bool lock_file(const char* folder, char* out, std::size_t size);

// ---- Flushes -----------------------------------------------------------

// Opens the regular file at `path` so that sync() can force it to the disk:
// never through a link at the name, and never waiting (a pipe fails or
// opens at once). `e` receives what the open file is, so that the caller
// can tell that it is the file it means. no_handle when it cannot be opened.
handle open_to_sync(const char* path, entry* e);

// Opens the folder `folder` so that sync() forces its names to the disk, as
// sync_folder does. 0 with the handle in `h`; 0 with no_handle where the
// host has nothing to force (its renames are written through); -1 when it
// cannot be opened.
int open_folder_to_sync(const char* folder, handle* h);

// How many files this process may hold open at once; 0 when the host sets
// no limit that a few hundred could come near.
std::size_t open_file_limit();

// ---- Disk, date, console -----------------------------------------------

bool free_space(const char* folder, std::uint64_t* avail, std::uint64_t* total);
// Fills `out` with `n` bytes from the system's source of randomness. 0, or -1.
int random_bytes(void* out, std::size_t n);

// Where the numbers that the host gives a file hold: its boot, and the
// mount of the file system that holds `path` (links followed), each a
// short text, empty where the host does not tell. The boot: Linux's
// boot_id; Windows' boot time. The mount: Linux's unique mount id, or the
// mount's line in /proc/self/mountinfo where the kernel has none; Windows'
// volume serial, on NTFS alone (elsewhere file IDs move with the entry).
void origin_of(const char* path, char* boot, std::size_t boot_size, char* mount, std::size_t mount_size);

// An identity of the file system that holds `path` that a remount or a
// reboot keeps, its source named in it; empty where the host gives none.
// Linux: the file system's UUID as statfs gives it (ext4, btrfs), or as
// /dev/disk/by-uuid names the device; Windows: the volume serial.
void lasting_volume(const char* path, char* out, std::size_t size);
void local_date(int* year, int* month, int* day);
// No closed standard descriptor left for a file to take (each one open on
// the null device, or the process ended with status 1); standard output
// unbuffered and byte for byte; a closed pipe on it does not end the
// program.
void console_start();
// Writes `n` bytes to standard output (standard error when `to_errors`)
// after what the C library holds for it, all of them in one call to the
// system where it takes them so (a pipe, a file, a terminal). 0, or -1.
int console_write(const char* text, std::size_t n, bool to_errors = false);
// Clears the terminal, if there is one; never writes to redirected output.
void clear_screen();

// As dos::hold_against_others, on an open handle, in the slot `of`;
// release_lease lets it go.
hold_answer take_write_lease(handle h, hold_of of);
bool lease_broken(hold_of of);
void release_lease(hold_of of);

// As dos::others_open.
bool others_open(std::uint64_t device, std::uint64_t inode, char* who, std::size_t who_size);

// As dos::append_run_log.
int append_run_log(const char* line, char* why, std::size_t why_size);
void sleep_seconds(unsigned seconds);

}  // namespace dos::host
