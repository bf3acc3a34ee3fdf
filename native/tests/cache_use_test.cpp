#include "cache_use.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stale.h"
#include "test_support.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int open_dir(const std::string& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY); }

std::string record(int64_t when) {
    char text[32];
    snprintf(text, sizeof text, "%020lld\n", static_cast<long long>(when));
    return text;
}

const int64_t now = 2000000000;
const int64_t day = 24 * 3600;

}  // namespace

// Which caches a sweep removes: only those unused for longer than the limit
// by their record, and never one a run holds, whatever the files' times.
TEST(CacheUse, SweepRemovesOnlyUnusedUnheldCaches) {
    ScratchDir top;
    struct Case {
        std::string name;
        const char* use;  // the record: nullptr for none
        bool held, removed;
    } cases[] = {
        {"cache-old", "old", false, true},
        {"cache-old-held", "old", true, false},
        {"cache-recent", "recent", false, false},
        {"cache-unrecorded", nullptr, false, false},
        {"cache-future", "future", false, false},
        {"temp-1", "old", false, false},  // not a cache: the run sweep's
        {"gone-77-cache-x", nullptr, false, true},
    };
    std::vector<int> holds;
    for (const Case& c : cases) {
        std::filesystem::create_directories(top / c.name + "/inc/lib");
        write_file(top / c.name + "/inc/lib/A.pm", "1;");
        if (c.use) {
            int64_t when = !strcmp(c.use, "old") ? now - 31 * day : !strcmp(c.use, "recent") ? now - 29 * day : now + day;
            write_file(top / c.name + "/.kyx-use", record(when));
        }
        if (c.held) {
            int t = open_dir(top.path()), d = open_dir(top / c.name);
            bool gone = true;
            int fd = kyx_hold_dir(t, c.name.c_str(), d, &gone);
            ASSERT_GE(fd, 0) << c.name;
            EXPECT_FALSE(gone);
            holds.push_back(fd);
            // Holding records the use: put the old record back.
            write_file(top / c.name + "/.kyx-use", record(now - 31 * day));
            close(t), close(d);
        }
    }
    int t = open_dir(top.path());
    kyx_sweep_unused_caches(t, now, kyx_cache_max_age);
    for (const Case& c : cases) EXPECT_EQ(!exists(top / c.name), c.removed) << c.name;
    EXPECT_EQ(read_file(top / "cache-unrecorded/.kyx-use"), record(now)) << "its time starts now";
    EXPECT_EQ(read_file(top / "cache-future/.kyx-use"), record(now)) << "a time ahead of the clock is not trusted";

    // Once a day at most: the released cache stays until the next day's sweep.
    for (int fd : holds) close(fd);
    kyx_sweep_unused_caches(t, now + 3600, kyx_cache_max_age);
    EXPECT_TRUE(exists(top / "cache-old-held"));
    kyx_sweep_unused_caches(t, now + day, kyx_cache_max_age);
    EXPECT_FALSE(exists(top / "cache-old-held"));
    close(t);
}

// A hold records the use, and fails with "gone" when the directory was
// moved away from its name (a sweep removes it so) while the run got there.
TEST(CacheUse, HoldRecordsUseAndSeesRemoval) {
    ScratchDir top;
    mkdir((top / "cache-a").c_str(), 0700);
    int t = open_dir(top.path()), d = open_dir(top / "cache-a");
    bool gone = true;
    const int64_t before = static_cast<int64_t>(time(nullptr));
    int fd = kyx_hold_dir(t, "cache-a", d, &gone);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(gone);
    EXPECT_GE(std::stoll(read_file(top / "cache-a/.kyx-use")), before);
    bool known = false;
    EXPECT_TRUE(kyx_dir_held(t, "cache-a", &known));
    EXPECT_TRUE(known);
    close(fd);
    EXPECT_FALSE(kyx_dir_held(t, "cache-a", &known));
    EXPECT_TRUE(known);

    ASSERT_EQ(rename((top / "cache-a").c_str(), (top / "gone-1-cache-a").c_str()), 0);
    EXPECT_LT(kyx_hold_dir(t, "cache-a", d, &gone), 0);
    EXPECT_TRUE(gone);
    close(d), close(t);
}

// A run's lock tells the run sweep that it lives, also where its process id
// means nothing here (another pid namespace sharing the directory).
TEST(CacheUse, HeldRunDirectoryOutlivesItsPid) {
    ScratchDir top;
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    const std::string name = "temp-" + std::to_string(pid);
    mkdir((top / name).c_str(), 0700);
    int t = open_dir(top.path()), d = open_dir(top / name);
    bool gone = false;
    int fd = kyx_hold_dir(t, name.c_str(), d, &gone);
    ASSERT_GE(fd, 0);
    kyx_sweep_dead_runs(t);
    EXPECT_TRUE(exists(top / name)) << "held: kept";
    close(fd);
    kyx_sweep_dead_runs(t);
    EXPECT_FALSE(exists(top / name)) << "released: removed";
    close(d), close(t);
}
