// The DOSBox configuration reader on each kind of host: which folders are
// whole there (a drive letter on Windows, "/" on POSIX), and "~" from the
// home folder given. The forms and refusals of the file are the end-to-end
// table's (tests/dosbox_config_test.cpp).
#include "platform/dosbox_config.h"

#include "tests/scratch.h"

namespace {

using vantel_test::posix_host;

TEST(DosboxConfigReader, FoldersAreWholeAsTheHostSeesThem) {
    struct folder_case {
        const char* mount;     // the folder as the file gives it
        const char* posix;     // the folder of drive C:, or null when refused
        const char* windows;
    };
    const folder_case cases[] = {
        {"/home/me/dos", "/home/me/dos", "/home/me/dos"},
        {"\"C:\\My DOS\"", nullptr, "C:\\My DOS"},
        {"C:/dos", nullptr, "C:/dos"},
        {"dos", nullptr, nullptr},
        {"~/dos", "/home/me/dos", "/home/me/dos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        const std::string text = std::string("[autoexec]\r\nmount c ") + c.mount + "\r\n";
        const dos::dosbox_mounts m = dos::parse_dosbox_config(text, "dosbox.conf", "/home/me");
        const char* want = posix_host() ? c.posix : c.windows;
        if (want == nullptr) {
            std::string word = c.mount;
            if (word.front() == '"') word = word.substr(1, word.size() - 2);
            EXPECT_EQ(m.error, "dosbox.conf, line 2: the folder '" + word +
                                   "' is relative, so it depends on the folder DOSBox is started from: give the "
                                   "whole path");
            EXPECT_EQ(m.drive('C').how, dos::dosbox_mount::none);
        } else {
            EXPECT_EQ(m.error, "");
            EXPECT_EQ(m.drive('C').how, dos::dosbox_mount::folder);
            EXPECT_EQ(m.drive('C').folder, want);
            EXPECT_EQ(m.drive('C').line, 2);
        }
    }
    const dos::dosbox_mounts homeless = dos::parse_dosbox_config("[autoexec]\nmount c ~/dos\n", "f", nullptr);
    EXPECT_EQ(homeless.error, "f, line 2: '~' with HOME not set");
}

}  // namespace
