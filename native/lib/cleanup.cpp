/*
 * Removes a run's directory tree through a handle on its parent. kyx_cleanup acts only in clean
 * mode and only under a "kyx-" parent, then kyx_rmtmpdir strips trailing separators, splits the
 * path and removes the named entry below the opened parent.
 */
#include "cleanup.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "prog_path.h"
#include "profile.h"
#include "stale.h"
#include "temp_dir.h"

void kyx_cleanup(const char* dir) {
    if (!kyx_env_clean() || !dir || !*dir) return;
    char* parent = kyx_dirname(dir);
    if (!parent) return;
    if (strncmp(kyx_basename(parent), "kyx-", 4) != 0) return;
    kyx_rmtmpdir(dir);
}

void kyx_rmtmpdir(const char* dir) {
    if (!dir || !*dir) return;
    char* copy = kyx_strdup(dir);
    if (!copy) return;
    // Trailing separators name no entry of their own.
    for (size_t n = strlen(copy); n > 1 && kyx_plat_is_dir_sep(copy[n - 1]); --n) copy[n - 1] = '\0';
    char* parent = kyx_dirname(copy);
    const char* name = kyx_basename(copy);
    // An empty name, "." or ".." names no entry of its own, so nothing is removed.
    if (parent && *name && strcmp(name, ".") && strcmp(name, "..")) {
        int parent_fd = kyx_plat_open_dir_following(parent);
        if (parent_fd >= 0) {
            kyx_remove_tree_at(parent_fd, name);
            kyx_plat_close(parent_fd);
        }
    }
    kyx_free(copy);
}
