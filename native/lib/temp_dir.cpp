#include "temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <strings.h>
#include <cstring>

#include "env_store.h"
#include "platform.h"
#include "prog_path.h"
#include "profile.h"
#include "sha1.h"

enum class CleanMode { undecided, off, on };
static CleanMode g_clean = CleanMode::undecided;

bool kyx_env_clean() {
    if (g_clean == CleanMode::undecided) {
        const char* v = kyx_getenv("KYX_CLEAN");
        g_clean = (v && *v && *v != '0') ? CleanMode::on : CleanMode::off;
    }
    return g_clean == CleanMode::on;
}

void kyx_env_clean_set() { g_clean = CleanMode::on; }
void kyx_env_clean_forget() { g_clean = CleanMode::undecided; }

bool kyx_is_writable_dir(const char* path) { return path && kyx_plat_is_writable_dir(path); }

// A heap string joined from parts; nullptr when memory runs out.
static char* join(std::initializer_list<const char*> parts) {
    size_t n = 1;
    for (const char* p : parts) n += strlen(p);
    char* s = static_cast<char*>(kyx_alloc(n));
    if (!s) return nullptr;
    *s = '\0';
    for (const char* p : parts) strcat(s, p);
    return s;
}

void kyx_setup_libpath(const char* dir) {
    for (const char* const* v = kyx_plat_library_path_vars; *v; ++v) {
        const char* var = *v;
        const char* old = kyx_getenv(var);
        if (!old || !*old) {
            kyx_setenv(var, dir);
        } else if (!strstr(old, dir)) {
            if (char* value = join({dir, ":", old})) kyx_setenv(var, value);
        }
    }
}

char* kyx_user_name() {
    const size_t size = kyx_current_profile().path_buffer;
    char* name = static_cast<char*>(kyx_alloc(size));
    if (!name) return nullptr;
    if (kyx_plat_login_name(name, size) <= 0) {
        const char* v = kyx_getenv("USER");
        if (!v) v = kyx_getenv("USERNAME");
        if (!v) v = "SYSTEM";
        name = kyx_strdup(v);
        if (!name) return nullptr;
    }
    kyx_sanitize_name(name);
    return name;
}

void kyx_sanitize_name(char* name) {
    for (char* p = name; *p; ++p) {
        bool keep = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9');
        if (!keep) *p = '_';
    }
}

char* kyx_pick_top(const char* const* candidates, size_t count, const char* user) {
    for (size_t i = 0; i < count; ++i) {
        const char* base = candidates[i];
        if (!kyx_is_writable_dir(base)) continue;
        char* top = join({base, "/", "kyx-", user});
        if (!top) return nullptr;
        kyx_plat_mkdir(top);  // normally it exists already
        // Another user on a shared /tmp must not be able to plant this
        // directory (or a link in its place) and read or replace our files.
        if (kyx_plat_is_private_dir(top)) return top;
    }
    return nullptr;
}

bool kyx_trailer_cache_name(int fd, char out[41]) {
    char tag[6];
    if (kyx_plat_seek(fd, -18, 2) < 0 || kyx_plat_read(fd, tag, 6) != 6) return false;
    if (memcmp(tag, "\0CACHE", 6) != 0) return false;
    char field[41];
    if (kyx_plat_seek(fd, -58, 2) < 0 || kyx_plat_read(fd, field, 41) != 41) return false;
    size_t n = strnlen(field, 40);
    // The name becomes one path component: a separator in it (a file given
    // to the plain loader can carry any trailer) would lead out of the top
    // directory, so such a name counts as none and the file is digested.
    if (memchr(field, '/', n)) return false;
    memcpy(out, field, n);
    out[n] = '\0';
    return true;
}

static bool ends_with_nocase(const char* s, const char* tail) {
    size_t n = strlen(s), k = strlen(tail);
    return n >= k && strcasecmp(s + n - k, tail) == 0;
}

const char* kyx_cache_source(const char* program, const char* first_argument) {
    size_t n = strlen(program);
    bool loader = ends_with_nocase(program, "kyxl") && (n == 4 || program[n - 5] == '/');
    if (loader && first_argument && strlen(first_argument) >= 4 && ends_with_nocase(first_argument, ".kyx"))
        return first_argument;
    return program;
}

// Base directory candidates, in order of preference.
static size_t base_candidates(const char* out[7]) {
    size_t n = 0;
    for (const char* var : {"KYX_TMPDIR", "TMPDIR", "TEMPDIR", "TEMP", "TMP"})
        if (const char* v = kyx_getenv(var)) out[n++] = v;
    out[n++] = "/tmp";
    out[n++] = ".";
    return n;
}

static char* finish(char* dir) {
    if (!dir) return nullptr;
    kyx_setenv("KYX_TEMP", dir);
    kyx_setup_libpath(dir);
    return dir;
}

char* kyx_mktmpdir(char** argv) {
    if (const char* preset = kyx_getenv("KYX_TEMP"); preset && *preset) {
        kyx_setup_libpath(preset);
        return kyx_strdup(preset);
    }

    char* user = kyx_user_name();
    if (!user) return nullptr;
    const char* candidates[7];
    size_t count = base_candidates(candidates);
    // Copies: the values live in the environment, which the search may change.
    for (size_t i = 0; i < count; ++i) candidates[i] = kyx_strdup(candidates[i]);
    char* top = kyx_pick_top(candidates, count, user);
    if (!top) return nullptr;

    const char* program = argv[0];
    if (const char* path = kyx_getenv("PATH")) program = kyx_findprog(argv[0], kyx_strdup(path));
    program = kyx_cache_source(program, argv[0] ? argv[1] : nullptr);

    int fd = kyx_env_clean() ? -1 : kyx_plat_open_read(program);
    if (fd >= 0) {
        char name[41];
        if (!kyx_trailer_cache_name(fd, name)) kyx_digest_file(fd, name);
        kyx_plat_close(fd);
        return finish(join({top, "/", "cache-", name}));
    }

    kyx_setenv("KYX_CLEAN", "1");
    kyx_env_clean_set();
    char pid[32];
    snprintf(pid, sizeof pid, "%u", kyx_plat_pid());
    char* dir = join({top, "/", "temp-", pid});
    for (unsigned count_up = 1; dir && kyx_plat_mkdir(dir) != 0 && kyx_plat_errno() == EEXIST; ++count_up) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, "%s-%u", pid, count_up);
        dir = join({top, "/", "temp-", suffix});
    }
    return finish(dir);
}
