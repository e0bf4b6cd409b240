/*
 * Checks the two log counters against short strace logs written out as string literals, so strace
 * itself is not run. Each test walks a table of cases, wraps the case's log in a string stream of
 * its own, and compares the totals with the numbers beside it. The checks are EXPECT ones, so a
 * case that fails is reported by its description and the remaining cases still run.
 */
#include "bench/strace_log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct io_case {
    const char* what;
    const char* log;
    std::uint64_t read;
    std::uint64_t written;
};

// The lines of one log are adjacent literals that the compiler joins, so a comma comes only after
// the last. In the kernel copy case 1048576 + 200 + 300 = 1049076 bytes are read, but the 200 sent
// to descriptor 1 do not count as written, which leaves 1048876.
const io_case io_cases[] = {
    {"a read and a write, each whole on its line",
     "4242  read(3, \"\"..., 131072) = 131072\n"
     "4242  write(5, \"\"..., 4096) = 4096\n",
     131072, 4096},
    {"writes to standard output and error are left out",
     "17 write(1, \"\"..., 21) = 21\n17 write(2, \"\"..., 9) = 9\n17 write(10, \"\"..., 12) = 12\n", 0, 12},
    {"a write split by another thread: its descriptor is on the first line",
     "100 write(1, \"\"..., 300 <unfinished ...>\n"
     "101 write(7, \"\"..., 500 <unfinished ...>\n"
     "100 <... write resumed>) = 300\n"
     "101 <... write resumed>) = 500\n",
     0, 500},
    {"a read split by another thread",
     "100 read(3,  <unfinished ...>\n101 fsync(4 <unfinished ...>\n100 <... read resumed>\"\"..., 131072) = 65536\n"
     "101 <... fsync resumed>) = 0\n",
     65536, 0},
    {"failures and calls cut off by the end of the process count nothing",
     "9 read(3, 0x7ffc, 4096) = -1 EAGAIN (Resource temporarily unavailable)\n"
     "9 write(4, \"\"..., 10) = -1 ENOSPC (No space left on device)\n"
     "9 read(3,  <unfinished ...>\n9 <... read resumed> <unfinished ...>) = ?\n",
     0, 0},
    {"the positioned and vectored forms",
     "5 pread64(3, \"\"..., 832, 64) = 832\n"
     "5 writev(6, [{iov_base=\"\"..., iov_len=10}, {iov_base=\"\"..., iov_len=2}], 2) = 12\n"
     "5 pwrite64(6, \"\"..., 100, 12) = 100\n"
     "5 readv(3, [{iov_base=\"\"..., iov_len=7}], 1) = 7\n",
     839, 112},
    {"a copy in the kernel is read and written, unless it goes to the console",
     "5 copy_file_range(3, NULL, 4, NULL, 1048576, 0) = 1048576\n"
     "5 sendfile(1, 3, NULL, 200) = 200\n"
     "5 sendfile(8, 3, [0] => [300], 300) = 300\n",
     1049076, 1048876},
    {"stamps and times of -ttt -T, and a log without pids",
     "1798036018.326139 read(5, \"\"..., 4096) = 114 <0.000018>\n"
     "  77 1798036018.5 write(3, \"\"..., 8) = 8 <0.000020>\n",
     114, 8},
    {"a string with \" = \" in it does not hide the result",
     "5 write(4, \"a = b) = 7\", 10) = 10\n", 0, 10},
    {"signals and exits are no calls",
     "5 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---\n5 +++ exited with 0 +++\n", 0, 0},
};

TEST(StraceLog, BytesMoved) {
    for (const io_case& c : io_cases) {
        std::istringstream log(c.log);
        const bench::io_totals got = bench::count_io(log);
        EXPECT_EQ(got.read, c.read) << c.what;
        EXPECT_EQ(got.written, c.written) << c.what;
    }
}

struct flush_case {
    const char* what;
    const char* log;
    // Calls named fsync alone; fdatasync, syncfs and sync show up only in the calls field.
    int fsyncs;
    int calls;
    int barriers;
};

// In the chain case the spans are 10.000 to 10.010, 10.008 to 10.018 and 10.016 to 10.026. The
// first and third never meet, but the second bridges them; the flush at 10.030 starts a new group,
// hence 2 barriers.
const flush_case flush_cases[] = {
    {"flushes one after the other",
     "1 10.000 fsync(3) = 0 <0.010>\n1 10.020 fsync(4) = 0 <0.010>\n1 10.040 fdatasync(5) = 0 <0.010>\n", 2, 3,
     3},
    {"two threads' flushes in flight at once",
     "1 10.000 fsync(3 <unfinished ...>\n2 10.001 fsync(4 <unfinished ...>\n1 10.050 <... fsync resumed>) = 0 "
     "<0.050>\n2 10.052 <... fsync resumed>) = 0 <0.051>\n",
     2, 2, 1},
    {"a long flush with two short ones inside it",
     "1 10.000 syncfs(3 <unfinished ...>\n2 10.010 fsync(4) = 0 <0.005>\n2 10.020 fsync(5) = 0 <0.005>\n"
     "1 10.100 <... syncfs resumed>) = 0 <0.100>\n",
     2, 3, 1},
    {"a chain of overlaps is one barrier, the next flush another",
     "1 10.000 fsync(3) = 0 <0.010>\n2 10.008 fsync(4) = 0 <0.010>\n3 10.016 fsync(5) = 0 <0.010>\n"
     "1 10.030 fsync(3) = 0 <0.010>\n",
     4, 4, 2},
    {"a flush that failed still waited", "1 10.000 fsync(3) = -1 EIO (Input/output error) <0.010>\n1 10.020 sync() = 0 <0.010>\n", 1, 2,
     2},
    {"other calls are not flushes", "1 10.000 write(3, \"\"..., 5) = 5 <0.010>\n", 0, 0, 0},
};

TEST(StraceLog, Barriers) {
    for (const flush_case& c : flush_cases) {
        std::istringstream log(c.log);
        // Not const, because operator[] on the map inserts a 0 for a name that was not seen, as in
        // the case with only a write.
        bench::flush_totals got = bench::count_flushes(log);
        EXPECT_EQ(got.calls["fsync"], c.fsyncs) << c.what;
        EXPECT_EQ(got.total, c.calls) << c.what;
        EXPECT_EQ(got.barriers, c.barriers) << c.what;
    }
}

}  // namespace
