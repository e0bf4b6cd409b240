// Buffered DOS text streams over host file descriptors: CR dropped and 0x1A
// ending the data on input, CR LF line ends on output.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/dos.h"
#include "content_hash.h"
#include "file_identity.h"
#include "host.h"
#include "names.h"

namespace dos {

namespace {
constexpr std::size_t buffer_size = stream_block_size;
constexpr int max_streams = 8;
constexpr unsigned char end_of_text = 0x1A;
}  // namespace

struct stream {
    host::handle fd = host::no_handle;
    bool in_use = false;
    bool writing = false;
    bool at_end = false;  // no more data to read: end of file, 0x1A or error
    bool error = false;
    std::int64_t read_from = -1;  // the next raw offset to read, for a stream opened at one
    std::size_t pos = 0;  // next byte to hand out (reading)
    std::size_t len = 0;  // bytes held in buf, or when reading in the block being read
    // The raw bytes read or written: how many, and their checksum; for
    // reading, the most to read (-1: to the file's end), and what followed
    // the first 0x1A.
    std::int64_t raw = 0;
    std::int64_t limit = -1;
    bool after_mark = false;
    bool data_after = false;
    detail::content_hash sum;
    bool summed = true;  // false: counted only (fno_sum)
    char side[256];  // a piece that fpiece gathers across two blocks
    bool in_side = false;  // the last piece lies there
    // Reading: the block being read, its raw bytes when `as_is` (no 0x1A,
    // its CRs and LFs all in CR LF pairs), else its text. The blocks are
    // the stream's, shared with those who hold one (fpin); a held block is
    // never read over.
    bool as_is = false;
    unsigned char* rbuf = nullptr;
    std::size_t rblock = 0;
    std::vector<std::shared_ptr<unsigned char[]>> blocks;
    unsigned char buf[buffer_size];  // writing
};

namespace {

stream pool[max_streams];

// Drops every CR of buf[0, n) in place; returns the new length.
std::size_t drop_cr(unsigned char* buf, std::size_t n) {
    auto* cr = static_cast<unsigned char*>(std::memchr(buf, '\r', n));
    if (cr == nullptr) return n;
    unsigned char* out = cr;
    const unsigned char* in = cr + 1;
    const unsigned char* end = buf + n;
    while (in < end) {
        auto* next = static_cast<const unsigned char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
        const unsigned char* stop = next != nullptr ? next : end;
        const auto run = static_cast<std::size_t>(stop - in);
        std::memmove(out, in, run);
        out += run;
        in = stop + (next != nullptr ? 1 : 0);
    }
    return static_cast<std::size_t>(out - buf);
}

// True when b[0, n) holds no 0x1A, and each CR in it stands just before an
// LF and each LF just after a CR: its text, written back, gives these very
// bytes. One pass without branches, over the whole block.
bool crlf_pairs_only(const unsigned char* b, std::size_t n) {
    if (n == 0) return true;
    if (b[0] == '\n' || b[n - 1] == '\r' || b[n - 1] == end_of_text) return false;
    unsigned char bad = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        bad |= static_cast<unsigned char>((b[i] == '\r') ^ (b[i + 1] == '\n')) |
               static_cast<unsigned char>(b[i] == end_of_text);
    return bad == 0;
}

// A new block to read into, at a page's start. The host's copy of a file's
// bytes into memory that starts a few bytes past a page's start, as a large
// block from the heap does, takes several times as long on some processors
// (a copy of whole pages whose source and destination lie 8 to 24 bytes
// apart within the page: 115 ms against 30 ms for 256 MiB read in memory).
std::shared_ptr<unsigned char[]> new_block() {
    constexpr std::align_val_t page{4096};
    return std::shared_ptr<unsigned char[]>(static_cast<unsigned char*>(::operator new[](buffer_size, page)),
                                            [](unsigned char* p) { ::operator delete[](p, page); });
}

// A block to read into: one that no one holds, or a new one.
unsigned char* take_block(stream* fp) {
    std::size_t pick = 0;
    while (pick < fp->blocks.size() && fp->blocks[pick].use_count() != 1) ++pick;
    if (pick == fp->blocks.size()) fp->blocks.push_back(new_block());
    fp->rblock = pick;
    fp->rbuf = fp->blocks[pick].get();
    return fp->rbuf;
}

// Reads the next raw block into a block of the stream's (rbuf), at most up
// to the stream's limit: counted and summed, and looked at after the first
// 0x1A, whose offset in the block goes to `first_mark` when the block holds
// it (else the count). `as_is` tells a block before any 0x1A whose CRs and
// LFs are all CR LF pairs. The count, 0 at the end, or -1.
long read_raw(stream* fp, std::size_t* first_mark, bool* as_is) {
    *as_is = false;
    std::size_t want = buffer_size;
    if (fp->limit >= 0 && fp->limit - fp->raw < static_cast<std::int64_t>(want))
        want = static_cast<std::size_t>(fp->limit - fp->raw);
    if (want == 0) return 0;
    unsigned char* to = take_block(fp);
    const long r = fp->read_from < 0 ? host::read(fp->fd, to, want) : host::read_at(fp->fd, fp->read_from, to, want);
    if (r <= 0) return r;
    if (fp->read_from >= 0) fp->read_from += r;
    fp->raw += r;
    if (fp->summed) fp->sum.add(to, static_cast<std::size_t>(r));
    const auto n = static_cast<std::size_t>(r);
    *first_mark = n;
    std::size_t from = 0;
    if (!fp->after_mark) {
        if (crlf_pairs_only(to, n)) {
            *as_is = true;
            return r;
        }
        const void* z = std::memchr(to, end_of_text, n);
        if (z == nullptr) return r;
        from = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - to);
        *first_mark = from;
        fp->after_mark = true;
    }
    for (std::size_t i = from; i < n && !fp->data_after; ++i)
        if (to[i] != end_of_text) fp->data_after = true;
    return r;
}

// Reads the next block, and cooks it unless it can be handed out as it
// stands. False when no byte is left.
bool fill(stream* fp) {
    fp->pos = 0;
    fp->len = 0;
    while (!fp->at_end) {
        std::size_t mark = 0;
        bool as_is = false;
        const long r = read_raw(fp, &mark, &as_is);
        if (r < 0) {
            fp->error = true;
            fp->at_end = true;
            return false;
        }
        if (r == 0) {
            fp->at_end = true;
            return false;
        }
        // The text ends at the first end mark.
        if (mark < static_cast<std::size_t>(r)) fp->at_end = true;
        fp->as_is = as_is;
        fp->len = as_is ? mark : drop_cr(fp->rbuf, mark);
        if (fp->len > 0) return true;
    }
    return false;
}

// Writes out the buffer. A failure is kept in the stream and drops the data.
int flush(stream* fp) {
    const unsigned char* p = fp->buf;
    std::size_t left = fp->len;
    fp->len = 0;
    while (left > 0 && !fp->error) {
        const long w = host::write(fp->fd, p, left);
        if (w <= 0) {
            fp->error = true;
        } else {
            fp->raw += w;
            if (fp->summed) fp->sum.add(p, static_cast<std::size_t>(w));
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    return fp->error ? -1 : 0;
}

void put(stream* fp, const char* data, std::size_t n) {
    while (n > 0 && !fp->error) {
        if (fp->len == buffer_size) flush(fp);
        std::size_t take = buffer_size - fp->len;
        if (take > n) take = n;
        std::memcpy(fp->buf + fp->len, data, take);
        fp->len += take;
        data += take;
        n -= take;
    }
}

}  // namespace

stream* fopen(const char* dos_path, const char* mode, file_mode create_mode) {
    host::open_how how = host::open_how::read;
    if (std::strcmp(mode, "r") == 0) {
        how = host::open_how::read;
    } else if (std::strcmp(mode, "w") == 0) {
        how = host::open_how::truncate;
    } else if (std::strcmp(mode, "a") == 0) {
        how = host::open_how::append;
    } else if (std::strcmp(mode, "wx") == 0) {
        how = host::open_how::create_new;
    } else {
        return nullptr;
    }
    const bool writing = how != host::open_how::read;

    stream* fp = nullptr;
    for (stream& s : pool) {
        if (!s.in_use) {
            fp = &s;
            break;
        }
    }
    if (fp == nullptr) return nullptr;

    char path[PATH_MAX];
    if (!host_path(dos_path, writing, path, sizeof path)) return nullptr;
    host::entry e;
    host::stat(path, false, &e);
    if (e.kind == file_kind::folder || e.kind == file_kind::link || e.kind == file_kind::unknown) return nullptr;
    if (writing && e.kind != file_kind::missing && e.read_only) return nullptr;
    bool created = false;
    detail::name_change change = writing ? detail::name_change::of_name(path) : detail::name_change();
    const host::handle fd = host::open(path, how, &created, create_mode);
    if (fd == host::no_handle) return nullptr;
    if (created) change.made(path);
    // Only a regular file is read: a device or a pipe could feed data
    // without end. Writing to a device is allowed.
    if (host::fstat(fd, &e) != 0 || e.kind == file_kind::folder || (!writing && e.kind != file_kind::regular)) {
        host::close(fd);
        return nullptr;
    }
    fp->fd = fd;
    fp->in_use = true;
    fp->writing = writing;
    fp->at_end = false;
    fp->error = false;
    fp->read_from = -1;
    fp->pos = 0;
    fp->len = 0;
    fp->raw = 0;
    fp->limit = -1;
    fp->after_mark = false;
    fp->data_after = false;
    fp->in_side = false;
    fp->as_is = false;
    fp->rbuf = nullptr;
    fp->sum.reset();
    fp->summed = true;
    return fp;
}

void flimit(stream* fp, std::int64_t limit) {
    if (fp != nullptr && !fp->writing) fp->limit = limit;
}

void fno_sum(stream* fp) {
    if (fp != nullptr && fp->raw == 0) fp->summed = false;
}

int fbytes(stream* fp, stream_bytes* out) {
    *out = stream_bytes{};
    if (fp == nullptr || !fp->summed) return -1;
    if (fp->writing) {
        if (flush(fp) != 0) return -1;
    } else {
        // The rest of the raw bytes, after the text's end: read to be
        // counted and summed, never handed out.
        fp->at_end = true;
        fp->pos = fp->len = 0;
        long r = 0;
        std::size_t mark = 0;
        bool as_is = false;
        while (!fp->error && (r = read_raw(fp, &mark, &as_is)) > 0) {
        }
        fp->pos = fp->len = 0;
        if (r < 0) fp->error = true;
        if (fp->error) return -1;
    }
    out->count = fp->raw;
    out->checksum = fp->sum.value();
    out->data_after = fp->data_after;
    return 0;
}

stream* fopen_from(const char* dos_path, std::int64_t offset) {
    if (offset < 0) return nullptr;
    stream* fp = fopen(dos_path, "r");
    if (fp != nullptr) fp->read_from = offset;
    return fp;
}

namespace {

// The next piece's part in the block being read, from `pos`: at most `room`
// characters, up to and including a newline.
struct span {
    const unsigned char* at;
    std::size_t size;   // its bytes in the block
    std::size_t chars;  // its characters
    bool ends;          // a newline ends it
};

span next_span(const stream* fp, std::size_t room) {
    const unsigned char* src = fp->rbuf + fp->pos;
    const std::size_t avail = fp->len - fp->pos;
    const std::size_t take = avail < room ? avail : room;
    if (!fp->as_is) {
        const void* nl = std::memchr(src, '\n', take);
        if (nl == nullptr) return span{src, take, take, false};
        const auto n = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - src) + 1;
        return span{src, n, n, true};
    }
    // Raw bytes: each newline is a CR LF, one character of two bytes, and
    // a CR stands nowhere else; so `room` characters reach one byte
    // further, to the LF of a CR LF that ends them.
    const std::size_t window = avail < room + 1 ? avail : room + 1;
    const void* nl = std::memchr(src, '\n', window);
    if (nl == nullptr) return span{src, take, take, false};
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - src);
    return span{src, at + 1, at, true};
}

// Copies into `out` the text of the next characters, at most `room`, up to
// and including a newline, block after block. The count.
std::size_t gather(stream* fp, char* out, std::size_t room) {
    std::size_t count = 0;
    while (count < room) {
        if (fp->pos == fp->len && !fill(fp)) break;
        const span s = next_span(fp, room - count);
        const std::size_t body = s.ends ? s.chars - 1 : s.chars;
        std::memcpy(out + count, s.at, body);
        if (s.ends) out[count + body] = '\n';
        count += s.chars;
        fp->pos += s.size;
        if (s.ends) break;
    }
    return count;
}

}  // namespace

char* fgets(char* buf, int n, stream* fp, std::size_t* got) {
    if (fp == nullptr || fp->writing || n < 2) return nullptr;
    fp->in_side = true;
    const std::size_t count = gather(fp, buf, static_cast<std::size_t>(n - 1));
    if (fp->error || count == 0) return nullptr;
    buf[count] = '\0';
    if (got != nullptr) *got = count;
    return buf;
}

bool fpiece(stream* fp, std::size_t max, text_piece* piece) {
    if (fp == nullptr || fp->writing || max == 0 || max > sizeof fp->side) return false;
    if (fp->pos == fp->len && !fill(fp)) return false;
    // Most pieces lie whole in the block: handed out where they are.
    const span s = next_span(fp, max);
    if (s.ends || s.chars == max) {
        fp->pos += s.size;
        fp->in_side = false;
        *piece = text_piece{reinterpret_cast<const char*>(s.at), s.size, s.chars, s.ends, fp->as_is};
        return true;
    }
    // One that runs into the next block is gathered aside, as its text.
    fp->in_side = true;
    const std::size_t count = gather(fp, fp->side, max);
    if (fp->error || count == 0) return false;
    *piece = text_piece{fp->side, count, count, fp->side[count - 1] == '\n', false};
    return true;
}

bool fpiece(stream* fp, std::size_t max, const char** piece, std::size_t* got) {
    text_piece p;
    if (!fpiece(fp, max, &p)) return false;
    if (p.as_is && p.ends_line) {
        // Its text: the CR LF as a newline, aside.
        std::memcpy(fp->side, p.bytes, p.len - 1);
        fp->side[p.len - 1] = '\n';
        fp->in_side = true;
        p.bytes = fp->side;
    }
    *piece = p.bytes;
    *got = p.len;
    return true;
}

bool frest(stream* fp, text_piece* rest) {
    if (fp == nullptr || fp->writing || fp->rbuf == nullptr || fp->pos >= fp->len) return false;
    *rest = text_piece{reinterpret_cast<const char*>(fp->rbuf + fp->pos), fp->len - fp->pos, 0, false, fp->as_is};
    return true;
}

void fskip(stream* fp, std::size_t bytes) {
    if (fp == nullptr || fp->writing || bytes == 0) return;
    fp->pos += bytes < fp->len - fp->pos ? bytes : fp->len - fp->pos;
    fp->in_side = false;
}

std::shared_ptr<const void> fpin(stream* fp) {
    if (fp == nullptr || fp->writing || fp->in_side || fp->rbuf == nullptr) return nullptr;
    return fp->blocks[fp->rblock];
}

namespace {

// A line whose only newline ends it, into the buffer when it fits there: one
// copy, its newline put out as CR LF. False when it does not fit.
bool put_line(stream* fp, const char* text, std::size_t len) {
    if (len == 0 || text[len - 1] != '\n' || fp->len + len + 1 > buffer_size) return false;
    unsigned char* out = fp->buf + fp->len;
    std::memcpy(out, text, len - 1);
    out[len - 1] = '\r';
    out[len] = '\n';
    fp->len += len + 1;
    return true;
}

}  // namespace

int fwrite_piece(const char* text, std::size_t len, stream* fp) {
    if (fp == nullptr || !fp->writing || fp->error) return -1;
    return put_line(fp, text, len) ? 0 : fwrite_text(text, len, fp);
}

int fwrite_piece(const text_piece& piece, stream* fp) {
    if (!piece.as_is) return fwrite_piece(piece.bytes, piece.size, fp);
    if (fp == nullptr || !fp->writing || fp->error) return -1;
    if (fp->len + piece.size <= buffer_size) {
        std::memcpy(fp->buf + fp->len, piece.bytes, piece.size);
        fp->len += piece.size;
        return 0;
    }
    return fwrite_as_is(piece.bytes, piece.size, fp);
}

int fwrite_as_is(const char* bytes, std::size_t len, stream* fp) {
    if (fp == nullptr || !fp->writing || fp->error) return -1;
    put(fp, bytes, len);
    return fp->error ? -1 : 0;
}

int fwrite_text(const char* text, std::size_t len, stream* fp) {
    if (fp == nullptr || !fp->writing || fp->error) return -1;
    // The common case, a line whose only newline ends it and that fits the
    // buffer, without the general loop.
    if (len > 0 && std::memchr(text, '\n', len - 1) == nullptr && put_line(fp, text, len)) return 0;
    while (len > 0) {
        const void* nl = std::memchr(text, '\n', len);
        std::size_t seg = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : len;
        put(fp, text, seg);
        if (nl != nullptr) {
            put(fp, "\r\n", 2);
            ++seg;
        }
        text += seg;
        len -= seg;
    }
    return fp->error ? -1 : 0;
}

int fputs(const char* text, stream* fp) { return fwrite_text(text, std::strlen(text), fp); }

bool ferror(const stream* fp) { return fp == nullptr || fp->error; }

int fsync(stream* fp) {
    if (fp == nullptr || !fp->writing) return -1;
    if (flush(fp) != 0) return -1;
    if (host::sync(fp->fd) != 0) fp->error = true;
    return fp->error ? -1 : 0;
}

int fclose(stream* fp) {
    if (fp == nullptr || !fp->in_use) return -1;
    int rc = 0;
    if (fp->writing && flush(fp) != 0) rc = -1;
    if (fp->error) rc = -1;
    if (host::close(fp->fd) != 0) rc = -1;
    fp->fd = host::no_handle;
    fp->in_use = false;
    fp->len = 0;
    fp->pos = 0;
    // The blocks that others hold live on with them.
    fp->rbuf = nullptr;
    fp->blocks.clear();
    return rc;
}

int fappend_raw(stream* fp, const char* from_dos_path, std::int64_t offset, std::int64_t length) {
    char path[PATH_MAX];
    if (fp == nullptr || !fp->writing || fp->error || !host_path(from_dos_path, false, path, sizeof path)) return -1;
    bool created = false;
    const host::handle from = host::open(path, host::open_how::read, &created);
    if (from == host::no_handle) return -1;
    char chunk[16 * 1024];
    bool ok = true;
    std::int64_t left = length;
    while (length < 0 || left > 0) {
        std::size_t want = sizeof chunk;
        if (length >= 0 && left < static_cast<std::int64_t>(want)) want = static_cast<std::size_t>(left);
        const long r = host::read_at(from, offset, chunk, want);
        if (r < 0) ok = false;
        if (r <= 0) break;
        put(fp, chunk, static_cast<std::size_t>(r));
        offset += r;
        left -= r;
    }
    host::close(from);
    // A file that ends before the bytes asked for gives fewer of them.
    if (length >= 0 && left > 0) ok = false;
    return ok && !fp->error ? 0 : -1;
}

int fcopy_owner(stream* fp, const char* from_dos_path) {
    char path[PATH_MAX];
    if (fp == nullptr || !host_path(from_dos_path, false, path, sizeof path)) return -1;
    return host::copy_owner(fp->fd, path);
}

int fgive_owner(stream* fp, const char* from_dos_path) {
    char path[PATH_MAX];
    if (fp == nullptr || !host_path(from_dos_path, false, path, sizeof path)) return -1;
    return host::give_owner(fp->fd, path);
}

int fidentify(const stream* fp, file_id* id) {
    host::entry e;
    if (fp == nullptr || host::fstat(fp->fd, &e) != 0) return -1;
    detail::fill_identity(e, id);
    return 0;
}

hold_answer hold_against_others(stream* fp, hold_of of) {
    if (fp == nullptr) return hold_answer::cannot_tell;
    const hold_answer got = host::take_write_lease(fp->fd, of);
    if (got != hold_answer::cannot_tell) return got;
    file_id id;
    char who[64];
    return fidentify(fp, &id) == 0 && others_open(id, who, sizeof who) ? hold_answer::open_elsewhere
                                                                       : hold_answer::cannot_tell;
}

bool hold_broken(hold_of of) { return host::lease_broken(of); }

void release_hold(hold_of of) { host::release_lease(of); }

void release_holds() {
    release_hold(hold_of::diary);
    release_hold(hold_of::new_diary);
}

bool others_open(const file_id& id, char* who, std::size_t who_size) {
    return host::others_open(id.device, id.inode, who, who_size);
}

void close_all_streams() {
    for (stream& s : pool) {
        if (s.in_use) fclose(&s);
    }
}

}  // namespace dos
