// Windows command lines: what kyx_command_line writes is cut back into the
// same arguments, and the cutting follows the C runtime's published rules.
#include "command_line.h"

#include <random>

#include "test_support.h"

using Strings = std::vector<std::string>;

// A null argv from kyx_split_command_line gives an empty vector, which matches no case, since each
// case expects at least one element.
static Strings split(const std::string& line) {
    int argc = 0;
    char** argv = kyx_split_command_line(line.c_str(), &argc);
    Strings out;
    for (int i = 0; argv && i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

static std::string join(Strings args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* line = kyx_command_line(argv.data());
    return line ? line : "<none>";
}

TEST(CommandLine, CutAsTheRuntimeDocumentsIt) {
    struct Case {
        const char* line;
        Strings args;
    } cases[] = {
        {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
        {R"(p "ab\"c" "\\" d)", {"p", "ab\"c", "\\", "d"}},
        {R"(p a\\\b d"e f"g h)", {"p", "a\\\\\\b", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", "a\\\"b", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", "a\\\\b c", "d", "e"}},
        {R"(p a"b"" c d)", {"p", "ab\" c d"}},  // "" inside quotes: one quote
        {"p \"\" \t x", {"p", "", "x"}},
        {R"("C:\Program Files\app.exe" -x)", {"C:\\Program Files\\app.exe", "-x"}},
        {R"(C:\tools\app.exe\ a)", {"C:\\tools\\app.exe\\", "a"}},  // no escapes in the name
        {"p   ", {"p"}},
        {"", {""}},
    };
    // Backslashes act as escapes only before a quote: four backslashes before a quote give two,
    // and the quote then opens a quoted part; backslashes before anything else stay as they are.
    for (const Case& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

TEST(CommandLine, WrittenForms) {
    struct Case {
        Strings args;
        const char* line;
    } cases[] = {
        {{"p", "plain", "=x", "a\\b"}, R"(p plain =x a\b)"},
        {{"C:\\My Apps\\p.exe", ""}, R"("C:\My Apps\p.exe" "")"},
        {{"p", "a b", "tab\there"}, "p \"a b\" \"tab\there\""},
        {{"p", "say \"hi\"", "end\\", "dir\\ x\\"}, R"(p "say \"hi\"" end\ "dir\ x\\")"},
        {{"p", "\\\"", "\\\\\" "}, R"(p "\\\"" "\\\\\" ")"},
    };
    for (const Case& c : cases) EXPECT_EQ(join(c.args), c.line);
    EXPECT_EQ(join({"p\"q", "a"}), "<none>") << "a program name cannot hold a quote";
}

// Thousands of argument vectors built from the characters that matter.
TEST(CommandLine, EveryVectorComesBackWhole) {
    static const char* const pieces[] = {"a", " ", "\t", "\"", "\\", "\\\\", "=", "\xc3\xa9", "\xf0\x9f\x98\x80", "\n", "*", "?"};
    // A fixed seed makes each run test the same 5000 vectors, so a failure repeats.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 5000; ++round) {
        // Odd rounds use a program name with a space, which has to be quoted; even rounds use a
        // bare one.
        Strings args = {round % 2 ? "C:\\a dir\\p.exe" : "p"};
        int count = static_cast<int>(rng() % 6);
        for (int i = 0; i < count; ++i) {
            std::string arg;
            // Each argument gets zero to six pieces, so empty arguments and runs of backslashes
            // before quotes both occur.
            for (int k = static_cast<int>(rng() % 7); k > 0; --k) arg += pieces[rng() % std::size(pieces)];
            args.push_back(arg);
        }
        std::string line = join(args);
        ASSERT_EQ(split(line), args) << line;
    }
}
