/*
 * Tests how the launcher chooses and creates its private directory. The pieces checked are user
 * names, clean mode, library search paths, the top directory kyx-<user> picked among base
 * candidates, trailer cache names, and the loader rule. The full kyx_mktmpdir and
 * kyx_open_private_dir runs are checked too. Results take the shapes
 * base/kyx-<user>/cache-<name>-<first 16 hex of the build digest>, cache-<SHA-1 of the program>
 * without a trailer, and temp-<pid> or temp-<pid>-<n> in clean mode. Clean mode is remembered once
 * decided, so cases that need it decided afresh call kyx_env_clean_forget.
 */
#include "temp_dir.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_digest.h"
#include "env_store.h"
#include "launch_env.h"
#include "platform.h"
#include "packed_bytes.h"
#include "test_support.h"

using Strings = std::vector<std::string>;
#include "trailer.h"

class TempDir : public EnvTest {};

static mode_t mode_of(const std::string& path) {
    struct stat st;
    // lstat reports a link's own mode, not its target's. Only permission bits are kept, and a
    // missing path gives 0.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

static std::string trailer(const std::string& name) { return bare_trailer(name); }

TEST(TempDirNames, UserNamesAreSanitised) {
    struct Case {
        std::string given, expected;
    } cases[] = {{"a.b c", "a_b_c"}, {"", ""}, {"Ab9", "Ab9"}, {"\xc3\xa9t\xc3\xa9", "__t__"}, {"../x", "___x"}};
    for (const Case& c : cases) {
        std::string s = c.given;
        kyx_sanitize_name(s.data());
        EXPECT_EQ(s, c.expected);
    }
}

TEST_F(TempDir, UserNameIsTheLoginName) {
    // A misleading USER checks that the name comes from the password entry of the effective user,
    // sanitised, and not from the environment.
    use_env({"USER=someone else"});
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    std::string expected = pw->pw_name;
    kyx_sanitize_name(expected.data());
    EXPECT_STREQ(kyx_user_name(), expected.c_str());
}

TEST_F(TempDir, CleanModeIsDecidedOnce) {
    struct Case {
        const char* entry;
        bool on;
    } cases[] = {{nullptr, false}, {"KYX_CLEAN=", false}, {"KYX_CLEAN=0", false}, {"KYX_CLEAN=01", false},
                 {"KYX_CLEAN=1", true}, {"KYX_CLEAN=yes", true},  {"KYX_CLEAN=1    ", true}};
    for (const Case& c : cases) {
        use_env(c.entry ? std::vector<std::string>{c.entry} : std::vector<std::string>{});
        kyx_env_clean_forget();
        EXPECT_EQ(kyx_env_clean(), c.on) << (c.entry ? c.entry : "unset");
        // Flips KYX_CLEAN after the first answer. The second call must still give the first
        // answer.
        kyx_setenv("KYX_CLEAN", c.on ? "0" : "1");
        EXPECT_EQ(kyx_env_clean(), c.on) << "later changes do not count";
    }
}

TEST_F(TempDir, LibraryPathsGetTheDirectoryInFront) {
    use_env({"LD_LIBRARY_PATH=/lib/a", "LIBPATH=", "DYLD_LIBRARY_PATH=/usr/lib:/tmp/kyx-u/cache-1/sub",
             "LIBRARY_PATH=/tmp/kyx-u/cache-1", "PATH=/usr/bin"});
    // Four library variables are checked; PATH also stays untouched.
    kyx_setup_libpath("/tmp/kyx-u/cache-1");
    EXPECT_STREQ(kyx_getenv("LD_LIBRARY_PATH"), "/tmp/kyx-u/cache-1:/lib/a");
    EXPECT_STREQ(kyx_getenv("LIBPATH"), "/tmp/kyx-u/cache-1") << "empty counts as unset";
    EXPECT_STREQ(kyx_getenv("LIBRARY_PATH"), "/tmp/kyx-u/cache-1") << "already there";
    EXPECT_STREQ(kyx_getenv("DYLD_LIBRARY_PATH"), "/usr/lib:/tmp/kyx-u/cache-1/sub")
        << "a prefix of an entry counts as present";
    EXPECT_STREQ(kyx_getenv("PATH"), "/usr/bin") << "PATH is no library search path here";
}

// These label the bases in the why text, in order: the first base is "A", the second "B".
static const char* const labels[] = {"A", "B", "C"};

// The top directory picked from bases; its path, "" for none. Its handle must
// be on that very directory.
static std::string pick(std::vector<const char*> bases, const char* user, kyx_text* why) {
    kyx_top_dir top = kyx_pick_top(bases.data(), labels, bases.size(), user, why);
    if (!top.path) return "";
    struct stat by_fd, by_path;
    EXPECT_EQ(fstat(top.fd, &by_fd), 0);
    EXPECT_EQ(lstat(top.path, &by_path), 0);
    // Equal inodes show the returned descriptor is on the directory the path names, not on
    // something swapped in between.
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino) << "the handle is on the directory checked";
    close(top.fd);
    return top.path;
}

TEST_F(TempDir, TopDirectoryIsCreatedPrivate) {
    ScratchDir base;
    kyx_text why = {{0}, 0};
    std::string top = pick({base.path().c_str()}, "u", &why);
    EXPECT_EQ(top, base / "kyx-u");
    EXPECT_EQ(mode_of(top), 0700u);
}

TEST_F(TempDir, PlantedTopDirectoriesAreRefused) {
    // Each case plants something at first/kyx-u; the second base must be used.
    struct Case {
        const char* what;
        void (*plant)(const std::string& top, const std::string& elsewhere);
    } cases[] = {
        {"symbolic link", [](const std::string& top, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), top.c_str()), 0);
         }},
        {"owned by another user", [](const std::string& top, const std::string&) {
             ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
             const passwd* nobody = getpwnam("nobody");
             ASSERT_NE(nobody, nullptr);
             ASSERT_EQ(chown(top.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << "needs root";
         }},
        {"writable by others", [](const std::string& top, const std::string&) {
             ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
             ASSERT_EQ(chmod(top.c_str(), 0777), 0);
         }},
        {"a file", [](const std::string& top, const std::string&) { write_file(top, "x"); }},
    };
    // The whole test is skipped without root, because one case needs chown to another user.
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's directory needs root";
    for (const Case& c : cases) {
        ScratchDir first, second, elsewhere;
        c.plant(first / "kyx-u", elsewhere.path());
        kyx_text why = {{0}, 0};
        std::string top = pick({first.path().c_str(), second.path().c_str()}, "u", &why);
        EXPECT_EQ(top, second / "kyx-u") << c.what;
        EXPECT_NE(std::string(why.buf).find("A " + first.path() + ": kyx-u is not a private directory"),
                  std::string::npos)
            << why.buf;
        // Nothing was created inside the link's target, so the planted link was not followed.
        EXPECT_TRUE(read_file(elsewhere / "x").empty()) << c.what;
    }
}

TEST_F(TempDir, NoUsableBaseGivesNone) {
    ScratchDir d;
    write_file(d / "file", "x");
    std::string file_base = d / "file";
    kyx_text why = {{0}, 0};
    EXPECT_EQ(pick({"/nonexistent/base", file_base.c_str()}, "u", &why), "");
    // Each failed base adds its label, its path and the system error text, and failures are joined
    // by "; ".
    EXPECT_EQ(std::string(why.buf),
              "A /nonexistent/base: No such file or directory; B " + file_base + ": Not a directory");
}

TEST_F(TempDir, TrailerCacheName) {
    ScratchDir d;
    struct Case {
        std::string content;
        kyx_trailer_kind kind;
        std::string name;
    } cases[] = {
        {"loader bytes" + trailer(std::string(32, 'a')), kyx_trailer_kind::named, std::string(32, 'a')},
        {"loader bytes" + trailer(std::string(40, 'f')), kyx_trailer_kind::named, std::string(40, 'f')},
        {"loader bytes" + trailer(""), kyx_trailer_kind::named, ""},
        // must not leave the top directory
        {"loader bytes" + trailer("x/../../../elsewhere"), kyx_trailer_kind::unnamed, ""},
        {"loader bytes without any trailer at all, long enough to read", kyx_trailer_kind::none, ""},
        {"short", kyx_trailer_kind::none, ""},
        {"", kyx_trailer_kind::none, ""},
    };
    for (const Case& c : cases) {
        write_file(d / "prog", c.content);
        int fd = open((d / "prog").c_str(), O_RDONLY);
        kyx_trailer t = kyx_read_trailer(fd, 0);
        EXPECT_EQ(t.kind, c.kind) << c.content;
        if (c.kind == kyx_trailer_kind::named) {
            EXPECT_EQ(std::string(t.name), c.name);
        }
        close(fd);
    }
}

TEST(TempDirNames, LoaderRule) {
    struct Case {
        const char* program;
        const char* first;
        const char* expected;
    } cases[] = {
        {"/opt/kyxl", "app.kyx", "app.kyx"}, {"kyxl", "/x/APP.KYX", "/x/APP.KYX"}, {"/opt/KYXL", "a.kyx", "a.kyx"},
        {"/opt/kyxl", "app.zip", "/opt/kyxl"}, {"/opt/mykyxl", "app.kyx", "/opt/mykyxl"},
        {"/opt/kyxl", ".kyx", ".kyx"},       {"/opt/kyxl", "kyx", "/opt/kyxl"}, {"/opt/kyxl", nullptr, "/opt/kyxl"},
    };
    for (const Case& c : cases) EXPECT_STREQ(kyx_cache_source(c.program, c.first), c.expected) << c.program;
}

// The handle published in KYX_TEMP_FD is on the directory KYX_TEMP names,
// and the library search starts with it.
static void expect_handle_on(const std::string& dir) {
    const char* fd_text = kyx_getenv("KYX_TEMP_FD");
    ASSERT_NE(fd_text, nullptr);
    // The descriptor number comes back as decimal text in KYX_TEMP_FD.
    int fd = atoi(fd_text);
    struct stat by_fd, by_path;
    ASSERT_EQ(fstat(fd, &by_fd), 0);
    ASSERT_EQ(stat(dir.c_str(), &by_path), 0);
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "the host inherits it";
    // No LD_LIBRARY_PATH was set before, so the value must be the handle's /proc path alone.
    EXPECT_EQ(std::string(kyx_getenv("LD_LIBRARY_PATH")), "/proc/self/fd/" + std::string(fd_text));
    close(fd);
}

// A directory is trusted as handed over only with the launcher's handle on
// a private directory; KYX_TEMP set by hand is chosen again by the rules.
TEST_F(TempDir, HandedDirectoryNeedsItsHandle) {
    ScratchDir mine, base;
    // Mode 0700 makes the directory private, one condition for trusting the handle.
    chmod(mine.path().c_str(), 0700);
    int fd = open(mine.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string fd_text = "KYX_TEMP_FD=" + std::to_string(fd);
    struct Case {
        Strings env;
        bool trusted;
    } cases[] = {
        {{"KYX_TEMP=" + mine.path(), fd_text}, true},
        {{fd_text}, false},
        {{"KYX_TEMP=/etc"}, false},
        {{"KYX_TEMP=" + mine.path()}, false},
        {{"KYX_TEMP=" + mine.path(), "KYX_TEMP_FD=99999"}, false},
    };
    for (const Case& c : cases) {
        use_env(c.env);
        // kyx_handed_dir gives the descriptor itself only when KYX_TEMP names the directory and
        // KYX_TEMP_FD is an open handle on it. Missing either, naming another directory, or a
        // closed number gives -1.
        EXPECT_EQ(kyx_handed_dir(), c.trusted ? fd : -1) << c.env[0];
    }
    // A hand-set KYX_TEMP=/etc is ignored, and the directory is chosen again under TMPDIR.
    use_env({"KYX_TEMP=/etc", "TMPDIR=" + base.path(), "PATH=/bin"});
    char* argv[] = {const_cast<char*>("prog"), nullptr};
    char* dir = kyx_mktmpdir(argv);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir).rfind(base.path() + "/kyx-", 0), 0u) << dir;
    close(fd);
}

// In a directory the user gives, only names of ours are made: the program
// file and whatever else is there stay as they were.
TEST_F(TempDir, GivenDirectoryGetsOnlyOurNames) {
    ScratchDir given;
    write_file(given / "thesis.2023.old", "mine");
    write_file(given / "prog", "program bytes\n" + trailer("n"));
    // kyx_init_env turns KYX_GLOBAL_TEMP into a base. TMPDIR points nowhere, so a success can only
    // come from the given directory.
    use_env({"KYX_GLOBAL_TEMP=" + given.path(), "TMPDIR=/nonexistent"});
    kyx_init_env();
    std::string prog = given / "prog";
    char* argv[] = {prog.data(), nullptr};
    char* dir = kyx_mktmpdir(argv);
    ASSERT_NE(dir, nullptr);
    std::string top = given / ("kyx-" + std::string(kyx_user_name()));
    // The program's trailer name "n" appears as cache-n- followed by the build digest part.
    EXPECT_EQ(std::string(dir).rfind(top + "/cache-n-", 0), 0u) << dir;
    EXPECT_EQ(read_file(given / "thesis.2023.old"), "mine");
    EXPECT_EQ(read_file(prog), "program bytes\n" + trailer("n"));
}

TEST_F(TempDir, CacheModeReadsTheTrailer) {
    ScratchDir base, files;
    write_file(files / "app.kyx", "archive" + trailer("name-from-trailer"));
    use_env({"TMPDIR=" + base.path()});  // no PATH: the program is argv[0] as given
    std::string archive = files / "app.kyx";
    // The loader name kyxl with an .kyx first argument makes the archive, not the program, the
    // source of the cache name.
    char* argv[] = {const_cast<char*>("/opt/kyxl"), archive.data(), nullptr};
    char* dir = kyx_mktmpdir(argv);
    ASSERT_NE(dir, nullptr);
    std::string top = base / ("kyx-" + std::string(kyx_user_name()));
    int fd = open(archive.c_str(), O_RDONLY);
    char build[41];
    ASSERT_TRUE(kyx_build_digest(fd, build));
    close(fd);
    // Only the first 16 of the 40 hex digits of the build digest go into the directory name.
    EXPECT_EQ(std::string(dir), top + "/cache-name-from-trailer-" + std::string(build, 16));
    EXPECT_EQ(std::string(kyx_getenv("KYX_TEMP")), dir);
    expect_handle_on(dir);
    EXPECT_EQ(mode_of(top), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u) << "created and checked here";
    EXPECT_FALSE(kyx_env_clean());
}

TEST_F(TempDir, HostileCacheDirectoriesAreRefused) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& dir, const std::string& elsewhere);
        bool needs_root;
    } cases[] = {
        {"symbolic link", [](const std::string& dir, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
         }, false},
        {"writable by others", [](const std::string& dir, const std::string&) {
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
         }, false},
        {"owned by another user", [](const std::string& dir, const std::string&) {
             ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
             const passwd* nobody = getpwnam("nobody");
             ASSERT_NE(nobody, nullptr);
             ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         }, true},
        {"a file", [](const std::string& dir, const std::string&) { write_file(dir, "x"); }, false},
    };
    for (const Case& c : cases) {
        // Only the other-user case needs root, so it alone is skipped for other users.
        if (c.needs_root && geteuid() != 0) continue;
        use_env({});
        ScratchDir base, files, elsewhere;
        write_file(files / "app.kyx", "archive" + trailer("n"));
        std::string top = base / ("kyx-" + std::string(kyx_user_name()));
        // The top directory is made private first, so only the cache level below it is hostile.
        ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
        int fd = open((files / "app.kyx").c_str(), O_RDONLY);
        char build[41];
        ASSERT_TRUE(kyx_build_digest(fd, build));
        close(fd);
        const std::string cache = top + "/cache-n-" + std::string(build, 16);
        c.plant(cache, elsewhere.path());
        use_env({"TMPDIR=" + base.path()});
        std::string archive = files / "app.kyx";
        char* argv[] = {const_cast<char*>("/opt/kyxl"), archive.data(), nullptr};
        kyx_text why = {{0}, 0};
        kyx_private_dir d = kyx_open_private_dir(argv, &why);
        // A hostile cache directory gives no directory at all, not a fallback elsewhere, and
        // leaves KYX_TEMP unset.
        EXPECT_EQ(d.path, nullptr) << c.what;
        EXPECT_EQ(std::string(why.buf), cache + " is not a private directory (a link, not a directory, "
                                              "another user's, or writable by others)")
            << c.what;
        EXPECT_EQ(kyx_getenv("KYX_TEMP"), nullptr) << c.what;
    }
}

TEST_F(TempDir, CacheModeWithoutTrailerDigestsTheProgram) {
    ScratchDir base;
    // PATH finds nothing, so the program resolves to the running test executable. It has no
    // trailer and is digested whole.
    use_env({"TMPDIR=" + base.path(), "PATH=/nonexistent"});
    char* argv[] = {const_cast<char*>("whatever"), nullptr};
    char* dir = kyx_mktmpdir(argv);
    ASSERT_NE(dir, nullptr);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string expected = "cache-" + sha1sum_of(self);
    // Only the end of the path is compared: "cache-" followed by the full 40-digit digest.
    EXPECT_EQ(std::string(dir).substr(std::string(dir).size() - expected.size()), expected);
    EXPECT_EQ(std::string(kyx_getenv("KYX_PROGNAME")), self);
}

TEST_F(TempDir, CleanModeTakesTheNextFreeProcessDirectory) {
    ScratchDir base;
    std::string top = base / ("kyx-" + std::string(kyx_user_name()));
    std::string pid = std::to_string(getpid());
    mkdir(top.c_str(), 0700);
    // With temp-<pid> and temp-<pid>-1 both present, the first free name is temp-<pid>-2.
    mkdir((top + "/temp-" + pid).c_str(), 0700);    // left by a crashed process
    mkdir((top + "/temp-" + pid + "-1").c_str(), 0700);
    use_env({"TMPDIR=" + base.path(), "KYX_CLEAN=1"});
    char* argv[] = {const_cast<char*>("prog"), nullptr};
    char* dir = kyx_mktmpdir(argv);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), top + "/temp-" + pid + "-2");
    EXPECT_EQ(mode_of(dir), 0700u) << "created here, private";
    EXPECT_STREQ(kyx_getenv("KYX_CLEAN"), "1");
    EXPECT_TRUE(kyx_env_clean());
}

TEST_F(TempDir, AnUnreadableProgramMeansCleanMode) {
    ScratchDir base;
    // The program cannot be opened, so no cache name can be formed and the run falls back to a
    // per-process directory.
    use_env({"TMPDIR=" + base.path()});  // no PATH: argv[0] is opened as given
    char* argv[] = {const_cast<char*>("/nonexistent/kyx-program"), nullptr};
    char* dir = kyx_mktmpdir(argv);
    ASSERT_NE(dir, nullptr);
    EXPECT_NE(std::string(dir).find("/temp-" + std::to_string(getpid())), std::string::npos);
    EXPECT_TRUE(kyx_env_clean());
}

TEST_F(TempDir, BaseCandidatesInOrder) {
    ScratchDir a, b;
    struct Case {
        std::vector<std::string> env;
        std::string expected_base;
    } cases[] = {
        {{"TMP=" + b.path(), "KYX_TMPDIR=" + a.path()}, a.path()},
        {{"TMPDIR=/nonexistent", "TEMPDIR=" + b.path()}, b.path()},
        {{"TEMP=" + a.path() + "/"}, a.path() + "/"},  // used unchanged
    };
    for (const Case& c : cases) {
        use_env(c.env);
        // Clean mode is decided afresh for each case, so an earlier case's answer does not carry
        // over.
        kyx_env_clean_forget();
        char* argv[] = {const_cast<char*>("prog"), nullptr};
        char* dir = kyx_mktmpdir(argv);
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(std::string(dir).rfind(c.expected_base + "/kyx-", 0), 0u) << dir;
    }
}
