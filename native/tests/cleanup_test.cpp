/*
 * Tests kyx_cleanup on a run directory temp-12 under different parents. Each case fills it with
 * files, a hidden file, nested directories and a link out, and sets KYX_CLEAN through the EnvTest
 * fixture. It then calls kyx_env_clean_forget before kyx_cleanup and checks which paths remain.
 */
#include "cleanup.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "env_store.h"
#include "temp_dir.h"
#include "test_support.h"

class Cleanup : public EnvTest {};

static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A private directory with files, a subdirectory and a link to a directory
// outside that must survive.
static void fill(const std::string& dir, const std::string& outside) {
    std::filesystem::create_directories(dir + "/sub/deeper");
    write_file(dir + "/file", "x");
    write_file(dir + "/.hidden", "x");
    write_file(dir + "/sub/deeper/file", "x");
    // The link points at another scratch directory whose file must outlive the cleanup; an ASSERT
    // here returns from fill only, not from the test.
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
}

TEST_F(Cleanup, OnlyInCleanModeAndOnlyUnderAKyxDirectory) {
    struct Case {
        const char* clean;
        std::string parent;
        bool removed;
    } cases[] = {
        {"KYX_CLEAN=1", "kyx-u1", true},
        {"KYX_CLEAN=0", "kyx-u1", false},
        {"KYX_CLEAN=1", "run1", false},
        {"KYX_CLEAN=1", "KYX-u1", false},  // the prefix is case-sensitive
        {"KYX_CLEAN=1", ".cache/kyx-u1", true},
    };
    for (const Case& c : cases) {
        ScratchDir base, outside;
        write_file(outside / "precious", "x");
        // create_directories in fill also makes the parent, so it exists for the check that it
        // stays.
        std::string dir = base / c.parent + "/temp-12";
        fill(dir, outside.path());
        use_env({c.clean});
        kyx_env_clean_forget();
        kyx_cleanup(dir.c_str());
        EXPECT_EQ(!exists(dir), c.removed) << c.parent;
        EXPECT_TRUE(exists(base / c.parent)) << "the top directory stays";
        EXPECT_TRUE(exists(outside / "precious")) << "a link is removed, never followed";
    }
}
