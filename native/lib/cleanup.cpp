#include "cleanup.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "prog_path.h"
#include "profile.h"
#include "temp_dir.h"

void kyx_cleanup(const char* dir) {
    if (!kyx_env_clean() || !dir || !*dir) return;
    char* parent = kyx_dirname(dir);
    if (!parent) return;
    if (strncmp(kyx_basename(parent), "kyx-", 4) != 0) return;
    kyx_rmtmpdir(dir);
}

static void remove_entry(const char* name, bool is_dir, void* ctx) {
    const char* dir = static_cast<const char*>(ctx);
    size_t len = strlen(dir) + strlen(name) + 2;
    char* path = static_cast<char*>(kyx_alloc(len));
    if (!path) return;
    snprintf(path, len, "%s/%s", dir, name);
    if (is_dir) {
        kyx_rmtmpdir(path);
    } else {
        // A file still in use may resist for a moment: a bounded number of tries.
        for (int attempt = 0; attempt < 11 && kyx_plat_unlink(path) != 0; ++attempt) {
        }
    }
    kyx_free(path);
}

void kyx_rmtmpdir(const char* dir) {
    if (!dir || !*dir) return;
    if (kyx_plat_list_dir(dir, remove_entry, const_cast<char*>(dir)) != 0) return;
    kyx_plat_rmdir(dir);
}
