/*
 * Tests how the launcher finds its own program: kyx_findprog, the PATH walk in kyx_search_path,
 * and the basename and dirname helpers. Each test fixes the environment with use_env. Where a test
 * needs a smaller path limit, it installs a copied kyx_profile with a changed path_buffer;
 * kyx_use_profile(nullptr) goes back to the launcher's own limit. The kyx_findprog tests check
 * both the returned path and that KYX_PROGNAME holds the same text. The one test that changes the
 * working directory returns to "/" before it ends.
 */
#include "prog_path.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "env_store.h"
#include "profile.h"
#include "test_support.h"

class ProgPath : public EnvTest {};

// readlink does not add a terminating NUL, so its returned length builds the string. A failure
// (-1) gives an empty string rather than a negative length.
static std::string self_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? n : 0);
}

// The default mode 0755 makes the script executable. The 0644 case gives a regular file that the
// search must pass over.
static void make_program(const std::string& path, mode_t mode = 0755) {
    write_file(path, "#!/bin/sh\n");
    chmod(path.c_str(), mode);
}

TEST_F(ProgPath, FindsTheRunningExecutableWhateverTheNameSays) {
    use_env({});
    char name[] = "some-other-name";
    char path[] = "/nowhere";
    // The name and the PATH text both point nowhere, so a correct answer can only come from the
    // platform's own record of the running executable.
    char* found = kyx_findprog(name, path);
    EXPECT_EQ(found, self_path());
    EXPECT_STREQ(kyx_getenv("KYX_PROGNAME"), found);
}

TEST_F(ProgPath, WithoutThePlatformAnswerTheNameAndPathDecide) {
    ScratchDir d;
    make_program(d / "app");
    // A profile whose path buffer cannot hold this executable's path makes the
    // platform query fail, while the scratch paths still fit.
    kyx_profile tiny = kyx_launcher_profile;
    // For example, a 20-character scratch path gives a 36-byte buffer. That holds "<scratch>/app",
    // but any executable path of 36 or more characters makes the platform query fail.
    tiny.path_buffer = d.path().size() + 16;
    if (self_path().size() < tiny.path_buffer) GTEST_SKIP() << "executable path too short for this check";
    kyx_use_profile(&tiny);
    use_env({});

    char with_slash[] = "tools/app";
    std::string path_value = "/nonexistent:" + d.path();
    std::vector<char> path_copy(path_value.begin(), path_value.end());
    path_copy.push_back('\0');
    // EXPECT_EQ on two char pointers compares addresses, so the caller's own name buffer must come
    // back, not a copy.
    EXPECT_EQ(kyx_findprog(with_slash, path_copy.data()), with_slash) << "a name with a separator is not searched";
    EXPECT_STREQ(kyx_getenv("KYX_PROGNAME"), "tools/app");

    char bare[] = "app";
    // The empty result from /nonexistent is passed over, and the second entry supplies the full
    // path.
    EXPECT_EQ(std::string(kyx_findprog(bare, path_copy.data())), d / "app");
    EXPECT_EQ(std::string(kyx_getenv("KYX_PROGNAME")), d / "app");

    char missing[] = "nothing-here";
    // A fresh copy gives the third search the unchanged PATH text, because the earlier calls were
    // handed a writable buffer.
    std::vector<char> again(path_value.begin(), path_value.end());
    again.push_back('\0');
    EXPECT_EQ(kyx_findprog(missing, again.data()), missing);
    EXPECT_STREQ(kyx_getenv("KYX_PROGNAME"), "nothing-here");
}

TEST_F(ProgPath, PathSearchRules) {
    ScratchDir d;
    mkdir((d / "bin").c_str(), 0755);
    mkdir((d / "temp").c_str(), 0755);
    mkdir((d / "other").c_str(), 0755);
    make_program(d / "bin/app");
    make_program(d / "temp/app");
    make_program(d / "other/app");
    make_program(d / "other/plain", 0644);
    mkdir((d / "other/dir").c_str(), 0755);
    make_program(d / "app");  // found through an empty entry, which stands for "."
    // Entries that resolve to "./app" are checked against the app made in the scratch directory
    // itself, so the working directory must be that directory.
    ASSERT_EQ(chdir(d.path().c_str()), 0);

    struct Case {
        std::string path, name, skip, expected;
    } cases[] = {
        {d / "bin//", "app", "", d / "bin/app"},                    // trailing separators removed
        {"::" + d / "bin", "app", "", "./app"},                     // empty entry first
        {d / "temp:" + d / "other", "app", d / "temp", d / "other/app"},  // the private directory is skipped
        {d / "temp/:" + d / "other", "app", d / "temp", d / "temp/app"},  // ...only when written the same
        {d / "other", "plain", "", ""},                             // not executable
        {d / "other", "dir", "", ""},                               // not a regular file
        {"", "app", "", "./app"},
    };
    for (const Case& c : cases) {
        std::vector<char> copy(c.path.begin(), c.path.end());
        copy.push_back('\0');
        // An empty skip in the table becomes nullptr, meaning no directory is passed over.
        char* found = kyx_search_path(c.name.c_str(), copy.data(), c.skip.empty() ? nullptr : c.skip.c_str());
        EXPECT_EQ(found ? std::string(found) : "", c.expected) << c.path << " / " << c.name;
    }
    // Leaves the scratch directory before ScratchDir goes out of scope, so later tests do not run
    // inside it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ProgPath, AnOverlongEntryEndsTheSearch) {
    ScratchDir d;
    make_program(d / "app");
    kyx_profile host = kyx_launcher_profile;
    host.path_buffer = 260;
    kyx_use_profile(&host);
    // The first entry is 301 characters and exceeds the 260-byte buffer. The search must stop
    // there, even though the next entry holds the program.
    std::string path = "/" + std::string(300, 'x') + ":" + d.path();
    EXPECT_EQ(kyx_search_path("app", path.data(), nullptr), nullptr);
    // A 201-character entry fits, so the search moves past it (nothing is there) and finds the
    // program in the scratch directory.
    std::string fits = "/" + std::string(200, 'x') + ":" + d.path();
    char* found = kyx_search_path("app", fits.data(), nullptr);
    EXPECT_EQ(found ? std::string(found) : "", d / "app");
    // An entry of 40,000 characters is handled the same way by the launcher's limit.
    kyx_use_profile(nullptr);
    std::string huge = std::string(40000, 'p') + ":" + d.path();
    EXPECT_EQ(kyx_search_path("app", huge.data(), nullptr), nullptr);
}

TEST(PathHelpers, Basename) {
    struct Case {
        std::string path, expected;
    } cases[] = {{"/a/b/app", "app"}, {"app", "app"}, {"/a/b/", ""}, {"/app", "app"}};
    for (const Case& c : cases) {
        std::string p = c.path;
        EXPECT_EQ(kyx_basename(p.data()), c.expected) << c.path;
    }
}

TEST(PathHelpers, Dirname) {
    // Clears any profile left by an earlier test, so these cases run under the launcher's limit.
    kyx_use_profile(nullptr);
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"a/b", "a"},       {"/x/y/", "/x"}, {"/t/kyx-u1/temp-12", "/t/kyx-u1"}, {"//srv", "/"},
        {"a//b", "a"},      {"/app", "/"},   {"app", "."},                       {"", "."},
        {nullptr, "."},     {"/", "/"},
    };
    for (const Case& c : cases) {
        const char* got = kyx_dirname(c.path);
        // A null result would mean the directory part did not fit the buffer. ASSERT stops before
        // EXPECT_STREQ reads it.
        ASSERT_NE(got, nullptr) << (c.path ? c.path : "(none)");
        EXPECT_STREQ(got, c.expected) << (c.path ? c.path : "(none)");
    }
}

TEST(PathHelpers, DirnameTooLongForTheBufferGivesNone) {
    kyx_profile host = kyx_launcher_profile;
    host.path_buffer = 260;
    kyx_use_profile(&host);
    // "/" plus 258 characters is 259, which with its NUL fills the 260-byte buffer exactly. One
    // more character is refused, but the launcher's own limit accepts it.
    std::string fits = "/" + std::string(258, 'd') + "/f";  // directory part of 259 characters
    std::string too_long = "/" + std::string(259, 'd') + "/f";
    EXPECT_NE(kyx_dirname(fits.c_str()), nullptr);
    EXPECT_EQ(kyx_dirname(too_long.c_str()), nullptr);
    kyx_use_profile(nullptr);
    EXPECT_NE(kyx_dirname(too_long.c_str()), nullptr);
}
