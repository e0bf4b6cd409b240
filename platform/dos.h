// The DOS and run-time services that the program is written against, the
// same on every host (platform/posix/ and platform/win32/ give them). Nothing
// outside platform/ talks to the host directly.
//
// DOS paths name a drive letter, a colon and a path whose separators are "\"
// or "/" ("c:\system\diary.dry", "a:JAN92.DRY"); a path without a drive is on
// the current drive, C:. Drive X: is the host folder named by VANTEL_DRIVE_X,
// or else the folder "x" or "X" in the current directory. Names match
// existing entries whatever their case; new files get upper-case names.
//
// The drive "@:" stands for no folder (an invalid drive) until
// bind_link_drive, or follow_link through it, binds it to one. The binding
// is made once and holds for the rest of the process: a call that would bind
// "@:" to another folder fails and changes nothing. Nothing else changes
// what a path means from one call to the next.
//
// Missing or not known: a call that answers with a file_kind tells an entry
// that is not there (missing: no such entry, or a folder on the way that is
// not there) from one that the host could not look at (unknown: a folder on
// the way that cannot be searched or listed, a loop of symbolic links, a
// name too long, an I/O error). The calls that answer -1 or false say only
// that they could not do it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dos {

// Drive numbers: 0 is the current drive (C:), 1 is A:, 2 is B: and so on.
inline constexpr unsigned current_drive = 0;

struct date {
    std::int16_t da_year;  // the full year, e.g. 1992
    char da_day;           // 1 to 31
    char da_mon;           // 1 to 12
};

struct dfree {
    std::uint16_t df_avail;  // free clusters
    std::uint16_t df_total;  // all clusters
    std::uint16_t df_bsec;   // bytes per sector
    std::uint16_t df_sclus;  // sectors per cluster; 0xFFFF for an invalid drive
};

struct stat {
    std::int64_t st_size;  // length in bytes
};

// ---- Paths -------------------------------------------------------------

// Maps a DOS path onto the host. Each component finds an existing entry
// whatever its case; a missing last component is given in upper case when
// `for_create` is set. Returns false for an invalid drive, a missing folder
// on the way, a missing file when `for_create` is clear, or a path that the
// host cannot look at (identify tells which).
bool host_path(const char* dos_path, bool for_create, char* out, std::size_t out_size);

// The host folder that drive `letter` stands for now, whether or not it
// exists (`exists` tells). False when the name does not fit `out`, or the
// drive's variable is too long (drive_variable_too_long).
bool drive_folder(char letter, char* out, std::size_t out_size, bool* exists);

// True when VANTEL_DRIVE_<letter> is set to a value longer than a host path
// can be here. Such a drive stands for no folder: it is invalid, and never
// taken for the folder that an unset variable would give.
bool drive_variable_too_long(char letter);

// True when VANTEL_DRIVE_<letter> begins with "~": a shell expands that
// before a program sees it, so one that is seen was left as it is (by a
// systemd environment file, or quotes), and names no home folder here.
bool drive_variable_has_tilde(char letter);

// Binds the drive "@:" to the host folder `host_folder` for the rest of the
// process. 0 when "@:" was not bound yet, or is bound to that folder already
// (the same name; a separator at its end aside); -1 when it is bound to
// another folder, or the name is empty or too long.
int bind_link_drive(const char* host_folder);

// When the last component of `dos_path` is a symbolic link, resolves it to
// the file it finally names, binds "@:" to that file's folder (as
// bind_link_drive does) and writes "@:NAME" into `out`; otherwise copies
// `dos_path`. False when the result does not fit, the link leads nowhere,
// "@:" is bound to another folder, or the host cannot look at `dos_path`.
bool follow_link(const char* dos_path, char* out, std::size_t out_size);

// ---- Text streams ------------------------------------------------------

// A buffered text stream. Reading drops every CR and ends at the first 0x1A;
// writing puts each newline out as CR LF. NUL bytes are data.
struct stream;

// Permission bits of a file, as POSIX numbers them (0600: read and write for
// the owner alone). On a host without them, the owner-write bit stands for
// the read-only attribute and the others mean nothing.
using file_mode = std::uint32_t;
inline constexpr file_mode default_file_mode = 0666;

// Modes "r" (existing file), "w" (create or empty), "a" (create or append)
// and "wx" (create a file that does not exist yet). "w" and "a" fail on a
// read-only file. A symbolic link at the name is never followed: opening it
// fails. Only a regular file is read, and opening never waits (a pipe or a
// device fails at once). A file that this call creates gets the permission
// bits `create_mode`, less those that the process's umask takes away, from
// its creation on and, where the process may give them, the owner and group
// of its folder; a file that exists keeps its own. Gives null on failure.
stream* fopen(const char* dos_path, const char* mode, file_mode create_mode = default_file_mode);

// Opens an existing file for reading, as mode "r" does, with the stream's
// first byte at the raw offset `offset` of the file.
stream* fopen_from(const char* dos_path, std::int64_t offset);

// Reads at most n-1 characters, up to and including a newline, and adds a
// NUL. Returns null at the end of the data before any character, or on a read
// error (ferror tells which). When `got` is given it receives the count of
// characters stored, NUL bytes included.
char* fgets(char* buf, int n, stream* fp, std::size_t* got = nullptr);

// The next piece of a read stream, as fgets with a size of `max` + 1 would
// give it (at most `max` characters, 255 at most, up to and including a
// newline), without copying it: `piece` points into the stream's own
// buffer, valid until the next call on the stream. False at the end of the
// data before any character, or on a read error (ferror tells which).
bool fpiece(stream* fp, std::size_t max, const char** piece, std::size_t* got);

// Writes a piece as fpiece gives it, whose only newline, if any, is its
// last character: as fwrite_text does, without looking for others.
int fwrite_piece(const char* text, std::size_t len, stream* fp);

// The raw bytes a read stream reads at a time: one block.
inline constexpr std::size_t stream_block_size = 128 * 1024;

// A piece of a read stream as fgets would give it, where it lies in the
// stream's block. Where the block's raw bytes hold no 0x1A, each CR stands
// just before an LF and each LF just after a CR, the piece is the file's
// own bytes (`as_is`): its newline, if it has one, is the CR LF it was
// read as, so that writing those bytes as they stand writes what writing
// its text would. Any other piece is its text (each CR dropped).
struct text_piece {
    const char* bytes = nullptr;
    std::size_t size = 0;     // its bytes at `bytes`
    std::size_t len = 0;      // its characters, as fgets counts them: a CR LF is one newline
    bool ends_line = false;   // its last character is a newline
    bool as_is = false;       // `bytes` are the file's own, newline CR LF
};

// The next piece of a read stream, at most `max` characters (255 at most)
// up to and including a newline, as fgets with a size of `max` + 1 gives
// them: in place, valid until the next call on the stream (or, for a piece
// in a block that fpin holds, while it is held). False as fpiece is.
bool fpiece(stream* fp, std::size_t max, text_piece* piece);

// The rest of the block that a read stream is reading, from where its next
// piece would start, without reading on: its bytes, and whether they are
// the file's own (`as_is`); `len` and `ends_line` are not counted. False
// when the block is used up (the next fpiece reads on).
bool frest(stream* fp, text_piece* rest);

// Moves a read stream on by `bytes` of the rest that frest gave (no
// further), as if pieces of them had been read: whole lines, so that the
// next piece starts a line. The bytes stay where they are, and fpin holds
// their block.
void fskip(stream* fp, std::size_t bytes);

// The block that the last piece of `fp` lies in, kept from being read over
// while the handle lives: the stream reads its next blocks elsewhere. Null
// for a piece gathered from two blocks, which lies in neither.
std::shared_ptr<const void> fpin(stream* fp);

// Writes a piece as fpiece gives it: its bytes as they stand when it is
// `as_is`, else as fwrite_piece does.
int fwrite_piece(const text_piece& piece, stream* fp);

// Writes `len` bytes as they stand, without turning newlines into CR LF:
// bytes of pieces that fpiece gave `as_is`. 0, or -1 as fwrite_text.
int fwrite_as_is(const char* bytes, std::size_t len, stream* fp);

// Writes `len` characters (NUL bytes included), each newline as CR LF.
// Returns 0, or -1 when the stream has met a write error.
int fwrite_text(const char* text, std::size_t len, stream* fp);

// Writes a NUL-terminated text; adds no newline. 0, or -1 (EOF) on error.
int fputs(const char* text, stream* fp);

// True once a read or a write on the stream has failed.
bool ferror(const stream* fp);

// Writes pending output and forces the file's data to the disk. 0, or -1.
int fsync(stream* fp);

// Writes pending output and closes. 0, or -1 when any write, or the close
// itself, failed.
int fclose(stream* fp);

// A checksum of a run of bytes: XXH3-128 (xxHash 0.8), made to tell files
// apart by their bytes, accidents and other hands' edits among them (not a
// collision crafted on purpose). A record of an earlier version kept a
// 64-bit sum of its own instead, in `low` (sum_form::older).
struct content_sum {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const content_sum&, const content_sum&) = default;
};

// Which checksum a figure is.
enum class sum_form {
    xxh3,   // XXH3-128: every figure this version makes
    older,  // the 64-bit sum of earlier versions' records, checked only
};

// What a stream has seen of its file's raw bytes, those it read or those it
// wrote: how many, their checksum (checksum_file's figure for those bytes),
// and for a read stream whether a byte other than 0x1A followed the first
// 0x1A.
struct stream_bytes {
    std::int64_t count = 0;
    content_sum checksum;
    bool data_after = false;
};

// The most raw bytes a read stream reads from where it starts: the file's
// length as it was opened, say, so that bytes written to it meanwhile are
// never read. Before the first read.
void flimit(stream* fp, std::int64_t limit);

// The stream's bytes are not summed: for one whose bytes no one asks for
// (fbytes then fails). Before its first read or write.
void fno_sum(stream* fp);

// A read stream reads the rest of its raw bytes (after the end of its text,
// up to its limit or the file's end) without handing them out; a write
// stream writes out what it holds. Then fills `out`. 0, or -1 on a failed
// read or write.
int fbytes(stream* fp, stream_bytes* out);

// Flushes and closes every stream still open, ignoring failures.
void close_all_streams();

// Gives the open file the owner, group and permissions of the file at
// `from_dos_path`. 0, or -1.
int fcopy_owner(stream* fp, const char* from_dos_path);

// Gives the open file the owner and group of the file at `from_dos_path`,
// where they are not its own already; its permissions stay. 0, or -1.
int fgive_owner(stream* fp, const char* from_dos_path);

// ---- Files -------------------------------------------------------------

// Mode 0 or 4: 0 when the path exists. Mode 2: 0 when it exists and is not
// read-only. Otherwise -1. A folder counts as existing and writable.
int access(const char* dos_path, int mode);

// Deletes a file; fails on a read-only file and on a folder. 0, or -1.
int unlink(const char* dos_path);

// Renames a file, replacing the file at `to` in one step if there is one;
// fails when that file is read-only or a folder, or the host cannot look at
// what stands at `to`. 0, or -1.
int rename(const char* from, const char* to);

// Gives the regular file at `existing` the second name `new_name`, in the
// same folder or another on its disk: a hard link, made in one step. Never
// through a symbolic link at `existing`, and never over an entry that stands
// at `new_name`. 0; 1 when the file system takes no hard links (FAT, for
// one); -1 when it fails otherwise.
int link(const char* existing, const char* new_name);

// The permission bits (0777 at most) of the file at `dos_path`, a link there
// followed. 0, or -1 when there is none or the host cannot look at it.
int mode_of(const char* dos_path, file_mode* mode);

// True when this process may give a new file the owner and group of the
// file at `dos_path` (it owns the file and is in its group, or it is root).
bool may_give_owner(const char* dos_path);

// The account number this process acts as (its effective user). False
// where the host keeps no owners' numbers (Windows).
bool process_account(std::uint32_t* account);

// The owner of the folder that holds `dos_path`, links followed. False
// where there is no such folder, or the host keeps no owners' numbers.
bool folder_owner(const char* dos_path, std::uint32_t* owner);

// Who may change what the names in a folder stand for, besides an owner:
// add, rename or delete names in it, or in a folder on its way from the
// root (which can put another folder at its name).
enum class folder_writers {
    owner_only,  // the owner and root alone
    others,      // another account: the folder, or one on its way, is
                 // writable by all (one on the way that is sticky, and whose
                 // entry on the way is the owner's or root's, excepted), or
                 // by a group with a member other than the owner and root,
                 // or by an account or group that its access list names; or
                 // the folder itself is another account's
    unknown,     // the folder cannot be looked at
};

// Of the folder that holds `dos_path`, for the owner with account number
// `*owner` (the folder's own owner when null); into `folder`, the host path
// of the folder that others may write (that folder, or one on its way).
// Windows keeps access lists that this does not read: owner_only there.
folder_writers folder_writers_of(const char* dos_path, const std::uint32_t* owner, char* folder,
                                 std::size_t folder_size);

// True when the folder that holds `dos_path` lets this process create a file
// in it: with `try_create`, found by creating a file without a name, which
// leaves nothing behind even when the process is killed (or, where the host
// has no such files, one under a free name, then deleting it); otherwise as
// far as can be told without creating one.
bool folder_writable(const char* dos_path, bool try_create);

// The read-only attribute (the owner-write permission bit). 0, or -1.
int set_read_only(const char* dos_path, bool read_only);

// Opens a file (never a folder) read-only by handle; the access value is
// ignored. A handle, or -1.
int open(const char* dos_path, unsigned access_mode);

// The length of the open file, found by seeking to its end and back. 0, or -1.
int fstat(int handle, struct stat* st);

void close(int handle);

// The length of a file in bytes, or -1 when it does not exist.
std::int64_t file_size(const char* dos_path);

// What a file holds about DOS's end-of-text mark, 0x1A.
struct end_mark {
    std::int64_t size = -1;       // the file's length; -1 when it is missing
    std::int64_t data_end = -1;   // offset of the first 0x1A, or the length
    int marks = 0;                // the 0x1A bytes from data_end to the end
    bool data_after = false;      // another byte follows the first 0x1A
    int last_data_byte = -1;      // the byte before data_end, or -1
    content_sum checksum;         // of all the file's bytes (checksum_file)
};

// Reads the file to fill `em`: its bytes from the offset `from` on, and no
// more than `length` of them when `length` is not negative, taken as if they
// were the whole file. 0 (also for a missing file), or -1 when it cannot be
// read or the host cannot look at it.
int scan_end_mark(const char* dos_path, end_mark* em, std::int64_t from = 0, std::int64_t length = -1);

// A checksum of the first `length` bytes of a regular file, never through a
// symbolic link, in the form `form`: the same figure as scan_end_mark's for
// a file of that length. 0, or -1 when the file is shorter or cannot be
// read.
int checksum_file(const char* dos_path, std::int64_t length, content_sum* sum, sum_form form = sum_form::xxh3);

// Copies the bytes of the file at `from_dos_path` from `offset` to its end,
// or no more than `length` of them when `length` is not negative, unchanged
// (no text conversion), to the end of the stream. 0, or -1 (also when the
// file ends before `length` bytes).
int fappend_raw(stream* fp, const char* from_dos_path, std::int64_t offset, std::int64_t length = -1);

// Cuts a regular file back to `length` bytes when it is longer, and forces
// it to the disk. Fails on a read-only file and never acts through a
// symbolic link; given `expect`, fails unless the file opened is that one
// (its device and inode: another file put at the name meanwhile). 0, or -1.
struct file_id;
int cut_file(const char* dos_path, std::int64_t length, const file_id* expect = nullptr);

// Reads up to `n` bytes at `offset` of an open handle. The count, or -1.
long read_at(int handle, std::int64_t offset, void* buf, std::size_t n);

// What kind of entry a name is, not following a symbolic link. `missing`:
// there is no such entry (nor, perhaps, a folder on the way to it).
// `unknown`: the host could not look (a folder on the way that cannot be
// searched or listed, a loop of links, a name too long, an I/O error), so
// that the entry may or may not be there; never to be taken for missing.
enum class file_kind { missing, regular, folder, link, other, unknown };

// The identity of a file: which file it is, and the marks of its content.
struct file_id {
    file_kind kind = file_kind::missing;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    std::uint64_t links = 0;
    // Its owner's account number and its permission bits, where the host
    // keeps them (POSIX); owner_known false elsewhere.
    bool owner_known = false;
    std::uint32_t owner = 0;
    std::uint32_t permissions = 0;
};

// Of the entry at `dos_path` itself (a link is not followed); kind missing
// when there is none (an invalid drive included), unknown when the host
// could not look. Only the kind is filled then.
void identify(const char* dos_path, file_id* id);

// Of the entry a link at `dos_path` leads to, or of the entry itself where
// it is no link; as identify otherwise.
void identify_target(const char* dos_path, file_id* id);

// Of an open stream's file.
int fidentify(const stream* fp, file_id* id);

// The same file, with the same size and modification time.
bool same_file(const file_id& a, const file_id& b);

// The answers of lock_folder and test_lock, and of the host's lock below
// them (which never answers no_folder: it is given a folder that is there).
enum class lock_answer {
    held,         // locked (or held already by this process)
    taken,        // another process holds the lock
    unsupported,  // the folder's file system takes no locks at all
    no_new_file,  // the folder takes no new file, so no lock file either
    no_folder,    // no such folder (an invalid drive, a folder on the way missing)
    failed,       // the folder cannot be locked, for any other reason
};

// Takes an exclusive lock, held until the process ends however it ends, on
// the folder `dos_path` names or else the folder that holds it. A folder
// locked already by this process counts as held, with the answer it had.
// lock_answer::unsupported leaves the folder unlocked: other processes are kept off
// it only as far as the host keeps them off a file that it holds open.
// lock_answer::no_new_file, where the host locks through a file of its own, leaves
// it unlocked too: a folder that takes no new file (a write-protected disk,
// a folder closed to this account) takes no other file of this process's
// either, so that a run stops at its own checks before it writes there.
// lock_answer::failed: the host could not look at the folder or open it, or what
// stands where the host keeps a lock file is not one it can use (a folder, a
// link), or the lock failed otherwise (an I/O error). Where the host locks
// through a file of its own (VANTEL.LCK in the folder, on Windows), the file
// is one this call creates, which the system deletes when the process ends;
// a file that stands there already is never written or deleted.
lock_answer lock_folder(const char* dos_path);

// lock_folder's answer for a preview: where the host locks through a file
// of its own, nothing is created, and an existing one is only opened for
// reading to tell whether another process holds it; then nothing is held.
// Elsewhere, the lock is taken as lock_folder takes it.
lock_answer test_lock(const char* dos_path);

// The host path of the file that a lock of the folder `dos_path` names (or
// else of the folder that holds it) is held through, with `exists` telling
// whether there is an entry at that name now; false where the host locks
// the folder itself, or there is no such folder.
bool lock_file_name(const char* dos_path, char* out, std::size_t out_size, bool* exists);

// Forces the folder that holds the path, so that names created or deleted in
// it are on the disk. 0, or -1.
int sync_folder(const char* dos_path);

// What sync_together forces to the disk: the regular file at `dos_path`,
// which must still be the file of `id`'s device and inode (a name on a
// shared drive may have been given to another file meanwhile: flushing that
// one would make nothing of ours durable); or, with `folder` set, the
// folder that holds `dos_path` (as sync_folder takes it: "a:" is drive A:'s
// own folder), so that the names created, renamed or deleted in it are on
// the disk. `id` means nothing for a folder.
struct sync_target {
    const char* dos_path = nullptr;
    bool folder = false;
    file_id id;
};

// Forces every target to the disk with the flushes in flight at once, so
// that the caller waits for the disk about once however many there are
// (a few hundred at a time: more wait once for each few hundred). 0 when
// every flush returned 0; -1 when any target could not be opened (a file
// never through a symbolic link at its name, and never waiting for a pipe),
// is not the file its id names, or its flush failed. Every target is
// flushed even when another fails. When `results` is given, results[i]
// receives target i's own 0 or -1. On Windows, where a flush needs a handle
// that may write, a read-only file cannot be flushed.
int sync_together(const sync_target* targets, std::size_t n, int* results = nullptr);

// ---- Disks, dates, console, process ------------------------------------

// Free-space figures of a drive, chosen so that their product never exceeds
// the true free bytes. df_sclus is 0xFFFF for an invalid drive.
void getdfree(unsigned char drive, struct dfree* df);

// The local date from the system clock.
void getdate(struct date* d);

// Fills `out` with `n` unpredictable bytes. 0, or -1.
int random_bytes(void* out, std::size_t n);

// Where the device and inode numbers of the entry at `dos_path` (links
// followed) hold: the host's boot and the mount of its file system. Numbers
// read in another boot or another mount name nothing. Empty where the host
// does not tell.
struct number_origin {
    char boot[48] = "";
    char mount[48] = "";
    friend bool operator==(const number_origin&, const number_origin&) = default;
};
void origin_of(const char* dos_path, number_origin* out);

// True when numbers read where `then` says can be compared with numbers
// read now where `now` says: both known, and the same.
bool origins_match(const number_origin& then, const number_origin& now);

// The host path of the entry at `dos_path`, every link on the way and at
// its end resolved. False when it cannot be had or does not fit.
bool resolved_host_path(const char* dos_path, char* out, std::size_t size);

// A lasting identity of the file system that holds `dos_path`, one that a
// remount or a reboot keeps, into `out`; empty where the host gives none.
// Two that differ are two file systems; two that match may still be copies.
void lasting_volume(const char* dos_path, char* out, std::size_t size);

// The first call of the program. Opens the null device on each of the
// standard descriptors 0, 1 and 2 that is closed, so that no file opened
// later takes its number and receives console text (a host whose files
// never take those numbers has nothing to do; where the null device cannot
// be opened, the process ends with status 1, for there is nowhere to say
// so). Then makes standard output unbuffered, and keeps a closed pipe on it
// from ending the program midway.
void start_console();

// printf, with each call's text handed to the system whole, in one write
// where it takes it so, on every host: the text that glibc's printf writes at
// once on an unbuffered standard output, where a C library on Windows writes
// one byte at a time. The count of bytes written, or -1.
#if defined(__GNUC__) && defined(_WIN32)
[[gnu::format(gnu_printf, 1, 2)]]
#elif defined(__GNUC__)
[[gnu::format(printf, 1, 2)]]
#endif
int printf(const char* format, ...);

// printf to standard error: the errors and the warnings.
#if defined(__GNUC__) && defined(_WIN32)
[[gnu::format(gnu_printf, 1, 2)]]
#elif defined(__GNUC__)
[[gnu::format(printf, 1, 2)]]
#endif
int eprintf(const char* format, ...);

// ---- Other programs on the diary --------------------------------------

// What holding an open file against other programs gave.
enum class hold_answer {
    held,           // nobody else has it open; a later open by another
                    // program is told (hold_broken)
    open_elsewhere, // another program has it open
    cannot_tell,    // the host gives no hold here (not the file's owner,
                    // leases off, a network or FUSE file system; on
                    // Windows, a file this process has open for writing)
};

// The files a run holds against other programs: the diary, from the
// run's start to its new diary's rename; and the new diary, from before
// that rename to the end of what the run appends to it.
enum class hold_of { diary, new_diary };

// Holds the file of the stream `fp` against other programs: on Linux a
// write lease through that very descriptor (its break signal handled
// first), which the kernel grants only while no other descriptor of the
// file is open anywhere; on Windows a second handle on the file that lets
// others read it but not write it. When another program opens the file
// later, the diary's hold is let go at once (that program is not kept
// waiting); the new diary's is not: that program's open waits for
// release_hold (on Linux, at most the kernel's lease-break-time).
// hold_broken() says so from then on (never on Windows, where the other
// program's open for writing fails instead). Where no hold can be had, the
// open files that /proc shows are looked at instead (others_open).
hold_answer hold_against_others(stream* fp, hold_of of = hold_of::diary);

// True when another program opened the file held since it was held.
bool hold_broken(hold_of of = hold_of::diary);

// Lets the hold go (nothing when there is none).
void release_hold(hold_of of = hold_of::diary);

// Lets every hold go.
void release_holds();

// Whether a process other than this one has the file `id` open, as
// /proc/PID/fd shows for the processes that may be looked at; `who` gets
// "PID NAME" of the first found. False where the host shows nothing.
bool others_open(const file_id& id, char* who, std::size_t who_size);

// The first line that printf put on the console in this process, its line
// end taken off, into `out`. False when none was printed whole.
bool first_printed_line(char* out, std::size_t size);

// Appends `line` (with its line end) to the run log of the user's account:
// $XDG_STATE_HOME/vantel/vantel.log, or ~/.local/state/vantel/vantel.log
// when XDG_STATE_HOME is unset, its folders made as needed (mode 700; the
// log 600). 0; 1 where the host keeps no run log (Windows); -1 when it
// cannot be written, with the log's path and the reason in `why`.
int append_run_log(const char* line, char* why, std::size_t why_size);

// Clears the terminal, if there is one that can clear (on POSIX hosts: not
// with TERM unset, empty or "dumb"); never writes to redirected output.
void clrscr();

// Returns after about `seconds` seconds, without polling.
void sleep(unsigned seconds);

// Flushes standard output, flushes and closes every stream still open, calls
// the exit action (once, if one is set), and ends the process with the low 8
// bits of `status`.
[[noreturn]] void exit(int status);

// The action that exit takes before the process ends, with its status and
// `context`; null for none. What a program must do on every early end, from
// any depth, is set here once. `context` is the one pointer through which
// the action, and any other code of the program that ends it early, reach
// the state that the action works on (exit_action_context); it stays
// registered until the next call, or until exit takes the action.
void set_exit_action(void (*action)(int status, void* context), void* context);

// The context registered with the exit action; null when none is set.
void* exit_action_context();

// ---- Number conversions ------------------------------------------------

// Skips leading blanks, takes one sign and the decimal digits that follow;
// 0 when there is none. Wraps around like the 32-bit integer it returns,
// never overflowing.
std::int32_t atoi(const char* text);

// Writes `value` in the radix (2 to 36) with the fewest digits, after a minus
// sign if negative, into `out` of `out_size` bytes. Returns `out`, or null if
// it does not fit.
char* itoa(int value, char* out, std::size_t out_size, int radix);

}  // namespace dos
