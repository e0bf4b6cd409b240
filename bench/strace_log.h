// Counting what a run did, from the log that strace kept of it.
//
// The log is strace's text for a run traced with -f (every line starts with
// the pid) and -o LOG. A call that another thread's call interrupts in the
// log is split in two lines: "PID name(args <unfinished ...>" and later
// "PID <... name resumed>rest) = result"; both forms are read here.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>

namespace bench {

// The calls whose bytes count_io adds up, for strace's -e trace=.
extern const char* const io_calls;

struct io_totals {
    std::uint64_t read = 0;     // bytes returned by the reads
    std::uint64_t written = 0;  // bytes returned by the writes, but those to fds 1 and 2
};

// The bytes moved by every read-like and write-like call of the log
// (strace -f -s 0 -e trace=io_calls). A copy between two files in the
// kernel (copy_file_range, sendfile) counts as read and as written. A call
// that failed, or that was cut off by the end of the process, counts
// nothing.
io_totals count_io(std::istream& log);

// The calls that wait for the disk, for strace's -e trace= and -e inject=.
extern const char* const flush_calls;

struct flush_totals {
    std::map<std::string, int> calls;  // per call name
    int total = 0;                     // calls of every name
    int barriers = 0;                  // groups of calls that were in flight together
};

// The flushes of the log (strace -f -ttt -T -e trace=flush_calls): each
// call is the time from its start to its end, and calls whose times overlap
// (flushes that several threads had in flight at once) are one barrier.
flush_totals count_flushes(std::istream& log);

}  // namespace bench
