// The bash completion (dist/vantel.bash-completion), loaded by bash: the
// options it completes, a file after --dosbox=, nothing after "--"; and
// every long option of --help in the usage line, the manual page's synopsis
// and the completion alike.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/scratch.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

const fs::path source_dir = VANTEL_SOURCE_DIR;
const fs::path completion = source_dir / "dist" / "vantel.bash-completion";

// Whether `text` names `option` as a whole word: "-n" in "[-n|", not in
// "--no".
bool has_option(const std::string& text, const std::string& option) {
    auto part_of_name = [](char c) { return c == '-' || (c >= 'a' && c <= 'z'); };
    for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        if ((at == 0 || !part_of_name(text[at - 1])) && (end == text.size() || !part_of_name(text[end]))) return true;
    }
    return false;
}

class CompletionTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!have_tool("bash")) GTEST_SKIP() << "bash is not installed";
        files = root / "files";
    }

    // What the completion offers for the command line `words`, the last one
    // being completed, one per line and sorted, run by bash in the folder
    // `files`.
    // The options the completion asks of bash (compopt) go to `options`.
    std::string complete(const std::vector<std::string>& words, std::string* options = nullptr) {
        std::string array;
        for (const auto& w : words) array += " '" + w + "'";
        fs::create_directories(files);
        const std::string script = ". \"$1\" && cd \"$2\" || exit 9\n"
                                   "asked=$3\n"
                                   "compopt() { printf '%s\\n' \"$*\" >> \"$asked\"; }\n"
                                   "COMP_WORDS=(" + array + ")\n"
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                   "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
                                   "COMP_POINT=${#COMP_LINE}\n"
                                   "_vantel vantel \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
        const fs::path asked = root / "compopt.log";
        fs::remove(asked);
        const run_result r = run({"bash", "-c", script, "bash", completion.string(), files.string(), asked.string()},
                                 root, {"HOME=" + files.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        if (options != nullptr) *options = fs::exists(asked) ? read_file(asked) : "";
        fs::remove(asked);
        return r.out;
    }

    fs::path files;
};

TEST_F(CompletionTest, BashCompletesTheOptionsAndAFileAfterDosbox) {
    const run_result loaded =
        run({"bash", "-c", ". \"$1\" && complete -p vantel", "bash", completion.string()}, root);
    EXPECT_EQ(loaded.out, "complete -F _vantel vantel\n") << loaded.err;

    EXPECT_EQ(complete({"vantel", "--d"}), "--dosbox\n--dry-run\n");
    EXPECT_EQ(complete({"vantel", "-n", "--q"}), "--quiet\n");
    EXPECT_EQ(complete({"vantel", "--x"}), "\n");
    EXPECT_EQ(complete({"vantel", "--", "--d"}), "\n") << "nothing after --";

    write_file(files / "dosbox.conf", "");
    write_file(files / "dosbox-0.74-3.conf", "");
    write_file(files / "other", "");
    // bash splits "--dosbox=FILE" at "=" where COMP_WORDBREAKS holds it (as
    // it does by default), and leaves it whole otherwise.
    EXPECT_EQ(complete({"vantel", "--dosbox", "=", "dos"}), "dosbox-0.74-3.conf\ndosbox.conf\n");
    EXPECT_EQ(complete({"vantel", "-q", "--dosbox", "="}), "dosbox-0.74-3.conf\ndosbox.conf\nother\n");
    EXPECT_EQ(complete({"vantel", "--dosbox=dosbox."}), "--dosbox=dosbox.conf\n");

    // "--dosbox" alone is completed with no space, for its "=FILE"; a FILE
    // under "~/" keeps its "~" unquoted (vantel expands it), the rest quoted.
    std::string options;
    EXPECT_EQ(complete({"vantel", "--dos"}, &options), "--dosbox\n");
    EXPECT_EQ(options, "-o nospace\n");
    EXPECT_EQ(complete({"vantel", "--d"}, &options), "--dosbox\n--dry-run\n");
    EXPECT_EQ(options, "") << "a space after a whole option";
    fs::create_directories(files / "My Floppy");
    EXPECT_EQ(complete({"vantel", "--dosbox=~/dosbox."}), "--dosbox=~/dosbox.conf\n");
    EXPECT_EQ(complete({"vantel", "--dosbox", "=", "~/My"}), "~/My\\ Floppy/\n");
}

// The options that --help lists: each in the usage line, in the manual
// page's synopsis, and completed by bash from "--".
TEST_F(CompletionTest, EveryOptionIsInTheUsageTheManualSynopsisAndTheCompletion) {
    const run_result help = run({vantel_binary(), "--help"}, root);
    const std::size_t options_at = help.out.find("\nOptions:\n");
    ASSERT_NE(options_at, std::string::npos) << help.out;
    // "  -n, --dry-run  say ..." and "      --dosbox[=FILE]  take ...": the
    // words before the description.
    std::set<std::string> options;
    std::istringstream in(help.out.substr(options_at + 10));
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream words(line);
        std::string word;
        while (words >> word && word[0] == '-') {
            word = word.substr(0, word.find_first_of(",["));
            options.insert(word);
        }
    }
    ASSERT_TRUE(options.count("--dosbox")) << help.out;
    ASSERT_TRUE(options.count("-n")) << help.out;

    const std::string usage = help.out.substr(0, help.out.find('\n'));
    std::string man = read_file(source_dir / "doc" / "vantel.1");
    const std::size_t from = man.find(".SH SYNOPSIS");
    const std::size_t to = man.find(".SH DESCRIPTION");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The page's "\-" is a plain "-".
    std::string synopsis;
    for (std::size_t i = from; i < to; ++i)
        if (!(man[i] == '\\' && i + 1 < to && man[i + 1] == '-')) synopsis += man[i];
    std::string completed = "\n";
    completed += complete({"vantel", "-"});
    for (const auto& option : options) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(has_option(usage, option)) << usage;
        EXPECT_TRUE(has_option(synopsis, option)) << synopsis;
        std::string offered = "\n";
        offered += option;
        offered += '\n';
        EXPECT_NE(completed.find(offered), std::string::npos) << completed;
    }
}

}  // namespace
