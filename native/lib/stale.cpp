#include "stale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cache_use.h"
#include "platform.h"

static const char owner_file[] = ".kyx-owner";

void kyx_record_owner(int dir_fd) {
    unsigned pid = kyx_plat_pid();
    char line[64];
    int n = snprintf(line, sizeof line, "%u %llu\n", pid,
                     static_cast<unsigned long long>(kyx_plat_process_start(pid)));
    int fd = kyx_plat_create_new_at(dir_fd, owner_file);
    if (fd < 0) return;
    kyx_plat_write_all(fd, line, static_cast<size_t>(n));
    kyx_plat_close(fd);
}

// The process id in "temp-PID" or "temp-PID-N"; 0 for any other name.
static unsigned pid_of(const char* name) {
    if (strncmp(name, "temp-", 5) != 0) return 0;
    char* end = nullptr;
    unsigned long pid = strtoul(name + 5, &end, 10);
    if (end == name + 5 || (*end && *end != '-') || pid == 0 || pid > 0x7fffffff) return 0;
    return static_cast<unsigned>(pid);
}

// Whether the directory's owner is certainly gone.
static bool owner_gone(int top_fd, const char* name, unsigned pid) {
    if (!kyx_plat_process_alive(pid)) return true;
    int dir = kyx_plat_open_dir_at(top_fd, name);
    if (dir < 0) return false;
    char line[64] = {};
    int fd = kyx_plat_open_read_at(dir, owner_file);
    kyx_plat_close(dir);
    if (fd < 0) return false;  // being made, or made by a twin without records
    long n = kyx_plat_read(fd, line, sizeof line - 1);
    kyx_plat_close(fd);
    if (n <= 0) return false;
    unsigned long long owner = 0, started = 0;
    if (sscanf(line, "%llu %llu", &owner, &started) != 2 || started == 0) return false;
    if (!kyx_plat_process_alive(static_cast<unsigned>(owner))) return true;
    uint64_t now = kyx_plat_process_start(static_cast<unsigned>(owner));
    return now != 0 && now != started;
}

struct SweepCtx {
    int top_fd;
};

// A link or a file in such a place goes the same way as a directory.
static void sweep_entry(const char* name, bool, void* ctx) {
    int top_fd = static_cast<SweepCtx*>(ctx)->top_fd;
    unsigned pid = pid_of(name);
    if (!pid || pid == kyx_plat_pid()) return;
    // A run's lock tells whether it lives, whatever pid namespace it runs
    // in; only a directory without one goes by its owner record.
    bool known = false;
    bool held = kyx_dir_held(top_fd, name, &known);
    if (known ? !held : owner_gone(top_fd, name, pid)) kyx_remove_tree_at(top_fd, name);
}

void kyx_sweep_dead_runs(int top_fd) {
    SweepCtx ctx = {top_fd};
    kyx_plat_list_dir_at(top_fd, sweep_entry, &ctx);
}

struct RemoveCtx {
    int dir_fd;
};

static void remove_entry(const char* name, bool is_dir, void* ctx) {
    int dir_fd = static_cast<RemoveCtx*>(ctx)->dir_fd;
    if (is_dir) {
        kyx_remove_tree_at(dir_fd, name);
        return;
    }
    // A file still in use may resist for a moment: a bounded number of tries.
    for (int attempt = 0; attempt < 11 && kyx_plat_unlink_at(dir_fd, name, false) != 0; ++attempt) {
    }
}

void kyx_remove_tree_at(int dir_fd, const char* name) {
    int fd = kyx_plat_open_dir_at(dir_fd, name);
    if (fd < 0) {
        kyx_plat_unlink_at(dir_fd, name, false);  // a link or a file in its place goes as it is
        return;
    }
    RemoveCtx ctx = {fd};
    kyx_plat_list_dir_at(fd, remove_entry, &ctx);
    kyx_plat_close(fd);
    kyx_plat_unlink_at(dir_fd, name, true);
}
