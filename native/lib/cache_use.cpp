#include "cache_use.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "stale.h"

static const char use_file[] = ".kyx-use";
static const char swept_file[] = ".kyx-swept";
static const int64_t day = 24 * 3600;

static int64_t read_time(int fd) {
    char text[32] = {};
    long n = kyx_plat_read_at(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    return strtoll(text, nullptr, 10);
}

// Fixed width, so a record is always rewritten whole in place.
static void write_time(int fd, int64_t now) {
    char text[32];
    int n = snprintf(text, sizeof text, "%020lld\n", static_cast<long long>(now));
    kyx_plat_write_at(fd, text, static_cast<size_t>(n), 0);
}

static bool same_file(const kyx_plat_file_info& a, const kyx_plat_file_info& b) {
    return a.inode == b.inode && a.device == b.device;
}

int kyx_hold_dir(int top_fd, const char* name, int dir_fd, bool* gone) {
    *gone = false;
    int fd = kyx_plat_open_rw_at(dir_fd, use_file);
    if (fd < 0) return -1;
    if (kyx_plat_lock_shared(fd) != 0) {
        kyx_plat_close(fd);
        return -1;
    }
    // A sweep that removed the directory meanwhile unlinked the lock file
    // first and moved the directory away from its name.
    kyx_plat_file_info lock, here, there;
    if (kyx_plat_fstat(fd, &lock) != 0 || lock.links == 0 || kyx_plat_fstat(dir_fd, &here) != 0 ||
        (top_fd >= 0 && (kyx_plat_stat_at(top_fd, name, &there) != 0 || !same_file(here, there)))) {
        kyx_plat_close(fd);
        *gone = true;
        return -1;
    }
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const int64_t last = read_time(fd);
    if (last <= 0 || now - last > 3600 || last > now) write_time(fd, now);
    return fd;
}

bool kyx_dir_held(int top_fd, const char* name, bool* known) {
    *known = false;
    int dir = kyx_plat_open_dir_at(top_fd, name);
    if (dir < 0) return false;
    int fd = kyx_plat_open_read_at(dir, use_file);
    kyx_plat_close(dir);
    if (fd < 0) return false;
    bool held = kyx_plat_try_lock(fd) != 0;
    // No record yet: the run that made it is between creating the file and
    // locking it.
    *known = held || read_time(fd) > 0;
    kyx_plat_close(fd);
    return held;
}

namespace {

struct Sweep {
    int top_fd;
    int64_t now, max_age;
};

// Moved away from its name first, so no start finds it half removed; its
// lock file goes while locked, which tells a start that waited on it.
// (The directory's own handle is closed first: Windows renames no
// directory a handle pins.)
void sweep_cache(const Sweep& s, const char* name) {
    int dir = kyx_plat_open_dir_at(s.top_fd, name);
    if (dir < 0) return;
    int fd = kyx_plat_open_rw_at(dir, use_file);
    kyx_plat_close(dir);
    if (fd < 0) return;
    if (kyx_plat_try_lock(fd) == 0) {
        const int64_t last = read_time(fd);
        char gone[300];
        snprintf(gone, sizeof gone, "gone-%u-%.250s", kyx_plat_pid(), name);
        if (last <= 0 || last > s.now) {
            write_time(fd, s.now);
        } else if (s.now - last > s.max_age && kyx_plat_rename_at(s.top_fd, name, gone) == 0) {
            if ((dir = kyx_plat_open_dir_at(s.top_fd, gone)) >= 0) {
                kyx_plat_unlink_at(dir, use_file, false);
                kyx_plat_close(dir);
            }
            kyx_plat_close(fd);
            kyx_remove_tree_at(s.top_fd, gone);
            return;
        }
    }
    kyx_plat_close(fd);
}

void sweep_entry(const char* name, bool is_dir, void* ctx) {
    const Sweep& s = *static_cast<Sweep*>(ctx);
    if (is_dir && !strncmp(name, "cache-", 6)) sweep_cache(s, name);
    // Nothing reaches these any more: a removal that died left them.
    else if (!strncmp(name, "gone-", 5)) kyx_remove_tree_at(s.top_fd, name);
}

}  // namespace

void kyx_sweep_unused_caches(int top_fd, int64_t now, int64_t max_age) {
    int fd = kyx_plat_open_rw_at(top_fd, swept_file);
    if (fd < 0) return;
    // One start sweeps at a time; the others go on at once.
    if (kyx_plat_try_lock(fd) == 0) {
        const int64_t last = read_time(fd);
        if (last <= 0 || last > now || now - last >= day) {
            write_time(fd, now);
            Sweep s = {top_fd, now, max_age};
            kyx_plat_list_dir_at(top_fd, sweep_entry, &s);
        }
    }
    kyx_plat_close(fd);
}
