// Why a test skips itself, for GTEST_SKIP() << skip_reason::no_strace: the
// reasons that many tests give, each written once.
#pragma once

namespace vantel_test::skip_reason {

// A tool or library that the test runs the program under.
inline constexpr char no_strace[] = "strace is not installed";
inline constexpr char no_libfaketime[] = "libfaketime is not installed";

// What only root may do.
inline constexpr char no_tmpfs[] = "needs a tmpfs mount (root)";
inline constexpr char no_root_and_setpriv[] = "needs root and setpriv";

// What a POSIX host alone has.
inline constexpr char no_proc_self_mem[] = "needs Linux's /proc/self/mem";

// The Windows build under wine: wineserver, which strace does not trace,
// makes these calls for it.
inline constexpr char wine_makes_the_fsyncs[] = "under wine, wineserver makes the fsyncs, out of strace's reach";
inline constexpr char wine_makes_the_renames[] = "under wine, wineserver makes the renames, out of strace's reach";

}  // namespace vantel_test::skip_reason
