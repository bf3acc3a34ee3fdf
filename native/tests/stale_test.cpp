#include "stale.h"

#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "test_support.h"

namespace {

// The id of a process that has ended (and been reaped).
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Stale, DirectoriesOfGoneProcessesAreRemoved) {
    ScratchDir top, outside;
    write_file(outside / "precious", "x");
    const std::string me = std::to_string(getpid()), parent = std::to_string(getppid());
    const std::string dead = std::to_string(dead_pid());
    const std::string started = std::to_string(kyx_plat_process_start(getppid()));
    struct Case {
        std::string name;
        std::string owner;  // the record inside, "" for none
        bool removed;
    } cases[] = {
        {"temp-" + dead, "", true},                        // its process is gone
        {"temp-" + dead + "-3", "", true},
        {"temp-" + parent, "", false},                     // alive, being made
        {"temp-" + parent + "-1", parent + " " + started, false},  // alive, the very process
        {"temp-" + parent + "-2", parent + " 1", true},   // same id, an earlier process
        {"temp-" + parent + "-4", dead + " 5", true},      // made by a process now gone
        {"temp-" + me, "", false},                         // this process's own
        {"cache-" + dead, "", false},                      // not a per-process directory
        {"temp-x" + dead, "", false},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(top / c.name + "/sub");
        write_file(top / c.name + "/sub/file", "x");
        if (!c.owner.empty()) write_file(top / c.name + "/.kyx-owner", c.owner + "\n");
    }
    ASSERT_EQ(symlink(outside.path().c_str(), (top / ("temp-" + dead + "-9")).c_str()), 0);

    int fd = open(top.path().c_str(), O_RDONLY | O_DIRECTORY);
    kyx_sweep_dead_runs(fd);
    close(fd);
    for (const Case& c : cases) EXPECT_EQ(!exists(top / c.name), c.removed) << c.name;
    EXPECT_FALSE(exists(top / ("temp-" + dead + "-9"))) << "a planted link is removed";
    EXPECT_TRUE(exists(outside / "precious")) << "and never followed";
}

TEST(Stale, OwnerRecordNamesThisProcess) {
    ScratchDir d;
    int fd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    kyx_record_owner(fd);
    close(fd);
    // The start time as the system tells it: field 22 of /proc/self/stat.
    std::string stat = read_file("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 22; ++n) fields >> field;
    EXPECT_EQ(read_file(d / ".kyx-owner"), std::to_string(getpid()) + " " + field + "\n");
}
