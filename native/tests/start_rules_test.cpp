// The start-up rules table shared with the script twin (KYX::SetupTemp), run
// against the launcher's procedures.
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "env_store.h"
#include "launch_env.h"
#include "temp_dir.h"
#include "packed_bytes.h"
#include "test_support.h"

namespace {

// Splits on every occurrence of sep and keeps empty fields. For example, "a  b" split on " " gives
// {"a", "", "b"}, and "" gives {""}.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    size_t at = 0, next;
    while ((next = s.find(sep, at)) != std::string::npos) {
        out.push_back(s.substr(at, next - at));
        at = next + sep.size();
    }
    out.push_back(s.substr(at));
    return out;
}

// "''" is the empty string, "-" none, \xHH a byte.
std::string decode(const std::string& field) {
    // "-" is not handled here; callers test the raw field for it before decoding.
    if (field == "''") return "";
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs two hex digits after "\x". One cut short at the end of the field is
        // copied literally.
        if (field.compare(i, 2, "\\x") == 0 && i + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
            // Together with the loop's ++i, this skips all four characters of "\xHH".
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // Scanning resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// Blank lines and lines starting with '#' are skipped, and the first " | " field selects the kind.
// An empty result fails the test, so a missing table or kind cannot pass with no cases.
std::vector<std::vector<std::string>> cases(const std::string& kind) {
    std::ifstream in(KYX_START_RULES);
    EXPECT_TRUE(in) << "cannot read " << KYX_START_RULES;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = split(line, " | ");
        if (fields[0] == kind) rows.push_back(fields);
    }
    EXPECT_FALSE(rows.empty()) << kind;
    return rows;
}

std::string trailer(const std::string& name) { return bare_trailer(name); }

class StartRules : public EnvTest {};

}  // namespace

TEST(StartRulesUser, TableOfUserNames) {
    for (const auto& row : cases("user")) {
        // Exactly three space-separated arguments per row. "-" becomes a null pointer, and every
        // other field is decoded.
        auto given = split(row[1], " ");
        ASSERT_EQ(given.size(), 3u) << row[1];
        std::string values[3];
        const char* args[3];
        for (int i = 0; i < 3; ++i) {
            values[i] = decode(given[i]);
            args[i] = given[i] == "-" ? nullptr : values[i].c_str();
        }
        EXPECT_STREQ(kyx_user_name_from(args[0], args[1], args[2]), decode(row[2]).c_str()) << row[1];
    }
}

TEST_F(StartRules, TableOfDirectories) {
    std::string user = kyx_user_name();
    // Each row has: environment entries with @ placeholders, the trailer's cache name or "-" for
    // no trailer, the expected path with <user>, <digest> and <pid>, and "1" or "-" for clean
    // mode.
    for (const auto& row : cases("dir")) {
        ASSERT_EQ(row.size(), 5u);
        use_env({});  // scratch directories go under the default place
        ScratchDir one, two, area, elsewhere;
        std::string planted = area / "planted";
        mkdir(planted.c_str(), 0700);
        // Makes planted/kyx-<user> a link to another directory, so a base of @planted offers a
        // link as the top directory.
        ASSERT_EQ(symlink(elsewhere.path().c_str(), (planted + "/kyx-" + user).c_str()), 0);
        write_file(area / "file", "x");
        auto expand = [&](std::string s) {
            replace_all(s, "@missing", area / "missing");
            replace_all(s, "@file", area / "file");
            replace_all(s, "@planted", planted);
            replace_all(s, "@1", one.path());
            replace_all(s, "@2", two.path());
            return s;
        };
        std::string prog = area / "prog";
        write_file(prog, "program bytes\n" + (row[2] == "-" ? "" : trailer(decode(row[2]))));

        std::vector<std::string> env;
        for (const std::string& v : split(row[1], " ")) env.push_back(expand(v));
        use_env(env);
        // Clean mode is remembered once decided, so it is cleared here to be decided again from
        // this row's environment.
        kyx_env_clean_forget();
        kyx_init_env();
        char* argv[] = {prog.data(), nullptr};
        kyx_text why = {{0}, 0};
        kyx_private_dir d = kyx_open_private_dir(argv, &why);

        std::string expected = expand(row[3]);
        replace_all(expected, "<user>", user);
        // <digest> is the SHA-1 of the whole program file, trailer included.
        replace_all(expected, "<digest>", sha1sum_of(prog));
        replace_all(expected, "<pid>", std::to_string(getpid()));
        ASSERT_NE(d.path, nullptr) << row[1] << ": " << why.buf;
        EXPECT_EQ(std::string(d.path), expected) << row[1] << " | " << row[2];
        EXPECT_EQ(std::string(kyx_getenv("KYX_TEMP")), expected);
        EXPECT_EQ(kyx_env_clean(), row[4] == "1") << row[1];
        const char* clean = kyx_getenv("KYX_CLEAN");
        // A null KYX_CLEAN is shown as "-", matching how the table writes "absent".
        EXPECT_EQ(clean ? clean : "-", row[4]) << "KYX_CLEAN is \"1\" or absent: " << row[1];
        struct stat st;
        EXPECT_TRUE(stat(expected.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "made: " << expected;
        // Both handles are closed in every row, so running the whole table does not leak
        // descriptors.
        if (d.fd >= 0) close(d.fd);
        if (d.top_fd >= 0) close(d.top_fd);
    }
}
