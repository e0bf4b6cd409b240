// The credit notice.
#include "support/pcredit.h"

#include <cstdio>

#include "tests/scratch.h"

namespace {

using vantel_test::read_file;
using vantel_test::ScratchTest;

// The tests compare all that pcredit writes with the whole notice, byte for byte, so a
// screen-clearing code in captured or redirected output would fail them.
class PcreditTest : public ScratchTest {};

// The four lines that don't depend on the title; the tests put the first line before them.
const char notice_tail[] =
    "useful, please send $5.00 to:\n"
    "\tQuillmere Software Co.\n"
    "\t41 Juniper Row\n"
    "\tEastbrook Vale, EV 10101\n";

TEST_F(PcreditTest, FiveLinesWithTheTitle) {
    ::testing::internal::CaptureStdout();
    pcredit("Vantelsweep");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("If you find Vantelsweep,\n") + notice_tail);
}

TEST_F(PcreditTest, TitleIsAValueNotAFormat) {
    ::testing::internal::CaptureStdout();
    // Read as a format, this title would ask for arguments that nobody passed, and %n would write
    // through one.
    pcredit("100% %s%d%n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("If you find 100% %s%d%n,\n") + notice_tail);
}

TEST_F(PcreditTest, RedirectedOutputGetsTheLinesAndNoTerminalCodes) {
    const auto out = root / "notice.txt";
    // The child process alone has its standard output reopened, so the test's own stays as it was.
    // Binary mode keeps "\n" as one byte on Windows too.
    EXPECT_EXIT(
        {
            if (std::freopen(out.string().c_str(), "wb", stdout) == nullptr) std::abort();
            pcredit("Vantelsweep");
            std::fflush(stdout);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(out), std::string("If you find Vantelsweep,\n") + notice_tail);
}

}  // namespace
