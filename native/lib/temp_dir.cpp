#include "temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <strings.h>

#include "build_digest.h"
#include "cache_use.h"
#include "env_store.h"
#include "platform.h"
#include "prog_path.h"
#include "profile.h"
#include "program_image.h"
#include "sha1.h"
#include "stale.h"
#include "trailer.h"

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

static const char dir_sep[2] = {kyx_plat_dir_sep, '\0'};
static const char list_sep[2] = {kyx_plat_list_sep, '\0'};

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
            if (char* value = join({dir, list_sep, old})) kyx_setenv(var, value);
        }
    }
}

// The handle's path goes first in every library search variable: what the
// loader finds there is what was checked, whatever happens to the path.
static void setup_libpath_handle(const char* fd_path) {
    size_t n = strlen(fd_path);
    for (const char* const* v = kyx_plat_library_path_vars; *v; ++v) {
        const char* old = kyx_getenv(*v);
        if (!old || !*old) {
            kyx_setenv(*v, fd_path);
        } else if (!(strncmp(old, fd_path, n) == 0 && (old[n] == kyx_plat_list_sep || old[n] == '\0'))) {
            if (char* value = join({fd_path, list_sep, old})) kyx_setenv(*v, value);
        }
    }
}

char* kyx_user_name_from(const char* login, const char* user, const char* username) {
    const char* v = login && *login ? login : user ? user : username ? username : "SYSTEM";
    char* name = kyx_strdup(v);
    if (name) kyx_sanitize_name(name);
    return name;
}

char* kyx_user_name() {
    const size_t size = kyx_current_profile().path_buffer;
    char* login = static_cast<char*>(kyx_alloc(size));
    if (!login) return nullptr;
    if (kyx_plat_login_name(login, size) <= 0) *login = '\0';
    char* name = kyx_user_name_from(login, kyx_getenv("USER"), kyx_getenv("USERNAME"));
    kyx_free(login);
    return name;
}

void kyx_sanitize_name(char* name) {
    for (char* p = name; *p; ++p) {
        bool keep = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9');
        if (!keep) *p = '_';
    }
}

int kyx_make_private_subdir(int parent_fd, const char* name, const char* shown_path, kyx_text* why) {
    if (kyx_plat_mkdir_at(parent_fd, name) != 0 && kyx_plat_errno() != EEXIST) {
        kyx_text_add(why, "creation of private temporary subdirectory %s failed - %s", shown_path,
                     kyx_plat_strerror(kyx_plat_errno()));
        return -1;
    }
    int fd = kyx_plat_open_dir_at(parent_fd, name);
    if (fd < 0 || !kyx_plat_fd_is_private_dir(fd)) {
        if (fd >= 0) kyx_plat_close(fd);
        kyx_text_add(why, "%s is not a private directory (a link, not a directory, another user's, or writable by others)",
                     shown_path);
        return -1;
    }
    return fd;
}

static const char home_cache_label[] = "HOME/.cache";
static const char global_temp_label[] = "KYX_GLOBAL_TEMP";

kyx_top_dir kyx_pick_top(const char* const* candidates, const char* const* labels, size_t count, const char* user,
                         kyx_text* why) {
    char top_name[300];
    snprintf(top_name, sizeof top_name, "kyx-%.280s", user);
    for (size_t i = 0; i < count; ++i) {
        const char* base = candidates[i];
        if (!base || !*base) continue;
        if (why->len) kyx_text_add(why, "; ");
        kyx_text_add(why, "%s%s%s: ", labels[i], *labels[i] ? " " : "", base);
        int base_fd = kyx_plat_open_dir_following(base);
        // The user's own cache directory, and the one KYX_GLOBAL_TEMP names,
        // are made when they are missing.
        if (base_fd < 0 && kyx_plat_errno() == ENOENT &&
            (!strcmp(labels[i], home_cache_label) || !strcmp(labels[i], global_temp_label)) && kyx_plat_mkdir(base) == 0)
            base_fd = kyx_plat_open_dir_following(base);
        if (base_fd < 0) {
            kyx_text_add(why, "%s", kyx_plat_strerror(kyx_plat_errno()));
            continue;
        }
        const char* unusable = kyx_plat_fs_unusable(base_fd);
        if (!unusable && !kyx_is_writable_dir(base)) unusable = "not writable";
        int fd = -1;
        if (unusable) {
            kyx_text_add(why, "%s", unusable);
        } else {
            kyx_plat_mkdir_at(base_fd, top_name);  // normally it exists already
            // Another user on a shared /tmp must not be able to plant this
            // directory (or a link in its place) and read or replace our files.
            fd = kyx_plat_open_dir_at(base_fd, top_name);
            if (fd >= 0 && !kyx_plat_fd_is_private_dir(fd)) {
                kyx_plat_close(fd);
                fd = -1;
            }
            if (fd < 0) kyx_text_add(why, "%s is not a private directory of this user", top_name);
        }
        kyx_plat_close(base_fd);
        if (fd >= 0) return {join({base, dir_sep, top_name}), fd};
    }
    return {nullptr, -1};
}

static bool ends_with_nocase(const char* s, const char* tail) {
    size_t n = strlen(s), k = strlen(tail);
    return n >= k && strcasecmp(s + n - k, tail) == 0;
}

const char* kyx_cache_source(const char* program, const char* first_argument) {
    char loader_name[16];
    snprintf(loader_name, sizeof loader_name, "kyxl%s", kyx_plat_exe_suffix);
    size_t n = strlen(program), k = strlen(loader_name);
    bool loader = ends_with_nocase(program, loader_name) && (n == k || kyx_plat_is_dir_sep(program[n - k - 1]));
    if (loader && first_argument && strlen(first_argument) >= 4 && ends_with_nocase(first_argument, ".kyx"))
        return first_argument;
    return program;
}

static const char* const candidate_vars[] = {"KYX_TMPDIR", "TMPDIR", "TEMPDIR", "TEMP", "TMP"};

// Base directory candidates, in order of preference, with their labels.
// KYX_GLOBAL_TEMP names the only one. The last resort is a directory of the
// user's own, never the current directory: another user can make every
// shared base unusable, and the current directory may be anyone's.
static const size_t max_candidates = 12;
static size_t base_candidates(const char* out[max_candidates], const char* labels[max_candidates]) {
    size_t n = 0;
    if (const char* v = kyx_getenv("KYX_GLOBAL_TEMP"); v && *v) {
        labels[n] = global_temp_label;
        out[n++] = kyx_strdup(v);
        return n;
    }
    for (const char* var : candidate_vars) {
        if (const char* v = kyx_getenv(var)) {
            labels[n] = var;
            // Copies: the values live in the environment, which may change.
            out[n++] = kyx_strdup(v);
        }
    }
    n += kyx_plat_temp_bases(out + n, labels + n, max_candidates - n - 2);
    if (const char* v = kyx_getenv("XDG_RUNTIME_DIR"); v && *v) labels[n] = "XDG_RUNTIME_DIR", out[n++] = kyx_strdup(v);
    if (const char* v = kyx_getenv("HOME"); v && *v) labels[n] = home_cache_label, out[n++] = join({v, dir_sep, ".cache"});
    return n;
}

// The cache directory's name for the program file: "cache-" and the name its
// trailer gives, else its digest. A trailer name that is not the writer's
// digest of the whole file (one given with -T) can be shared by builds, so
// the build's own digest follows it: a new build never runs, replaces or
// removes what an older one unpacked. The program's own file (an ELF
// launcher) is checked for damage as well. False (clean mode) when the
// source cannot be read.
static const size_t cache_dir_size = 6 + 40 + 1 + 16 + 1;
static bool cache_dir_of(const char* program, const char* source, char dir_name[cache_dir_size], kyx_text* why) {
    int fd = kyx_plat_open_read(program);
    kyx_trailer t = {kyx_trailer_kind::none, {0}, nullptr};
    if (fd >= 0) t = kyx_read_trailer(fd, kyx_image_end(fd));
    if (source != program && t.kind != kyx_trailer_kind::damaged) {
        if (fd >= 0) kyx_plat_close(fd);
        fd = kyx_plat_open_read(source);
        program = source;
        if (fd >= 0) t = kyx_read_trailer(fd, 0);
    }
    if (fd < 0) return false;
    if (t.kind == kyx_trailer_kind::damaged) {
        kyx_text_add(why, "%s is damaged: %s", program, t.damage);
        kyx_plat_close(fd);
        return false;
    }
    char digest[41];
    if (t.kind != kyx_trailer_kind::named) {
        kyx_digest_file(fd, digest);
        snprintf(dir_name, cache_dir_size, "cache-%s", digest);
    } else if (kyx_name_is_digest(t.name) || !kyx_build_digest(fd, digest)) {
        snprintf(dir_name, cache_dir_size, "cache-%s", t.name);
    } else {
        snprintf(dir_name, cache_dir_size, "cache-%s-%.16s", t.name, digest);
    }
    kyx_plat_close(fd);
    return true;
}

// The per-process directory "temp-PID", or "temp-PID-N" past ones left by
// earlier processes with the same id; it records who made it, so that later
// starts can tell when it has outlived its process.
static int make_process_dir(int top_fd, const char* top, char** path, kyx_text* why) {
    char name[64];
    unsigned pid = kyx_plat_pid();
    snprintf(name, sizeof name, "temp-%u", pid);
    for (unsigned n = 1; kyx_plat_mkdir_at(top_fd, name) != 0; ++n) {
        if (kyx_plat_errno() != EEXIST || n > 1000) {
            kyx_text_add(why, "creation of private temporary subdirectory %s/%s failed - %s", top, name,
                         kyx_plat_strerror(kyx_plat_errno()));
            return -1;
        }
        snprintf(name, sizeof name, "temp-%u-%u", pid, n);
    }
    *path = join({top, dir_sep, name});
    int fd = kyx_make_private_subdir(top_fd, name, *path, why);
    if (fd >= 0) kyx_record_owner(fd);
    return fd;
}

kyx_private_dir kyx_open_private_dir(char** argv, kyx_text* why) {
    kyx_private_dir d = {nullptr, -1, -1, -1, false};
    {
        const char* program = argv[0];
        const char* path = kyx_getenv("PATH");
        if (path) program = kyx_findprog(argv[0], kyx_strdup(path));
        const char* source = kyx_cache_source(program, argv[0] ? argv[1] : nullptr);
        char dir_name[cache_dir_size];
        bool cached = !kyx_env_clean() && cache_dir_of(program, source, dir_name, why);
        if (why->len) {
            d.damaged = true;
            return d;
        }
        if (!cached) {
            kyx_setenv("KYX_CLEAN", "1");
            kyx_env_clean_set();
        }

        char* user = kyx_user_name();
        if (!user) return d;
        const char* candidates[max_candidates];
        const char* labels[max_candidates];
        size_t count = base_candidates(candidates, labels);
        // Whoever owns the base can remove the top directory between its check
        // and its use (never redirect it: the handle stays on what was
        // checked); a top directory found gone is chosen again, a few times.
        for (int attempt = 0; attempt < 3 && d.fd < 0; ++attempt) {
            if (d.top_fd >= 0) kyx_plat_close(d.top_fd);
            why->len = 0;
            why->buf[0] = '\0';
            kyx_text refused = {{0}, 0};
            kyx_top_dir top = kyx_pick_top(candidates, labels, count, user, &refused);
            if (!top.path) {
                kyx_text_add(why, "no usable temporary directory (set KYX_TMPDIR to one): %s", refused.buf);
                return d;
            }
            d.top_fd = top.fd;
            kyx_sweep_dead_runs(top.fd);
            // A clean-mode run leaves nothing, not even the sweep's date;
            // the next cached start sweeps.
            if (cached) kyx_sweep_unused_caches(top.fd, static_cast<int64_t>(time(nullptr)), kyx_cache_max_age);
            if (cached) {
                d.path = join({top.path, dir_sep, dir_name});
                d.fd = kyx_make_private_subdir(top.fd, dir_name, d.path, why);
            } else {
                d.fd = make_process_dir(top.fd, top.path, &d.path, why);
            }
            // The run holds its directory: no sweep removes it meanwhile.
            bool gone = false;
            if (d.fd >= 0 && (d.hold_fd = kyx_hold_dir(top.fd, kyx_basename(d.path), d.fd, &gone)) < 0) {
                kyx_plat_close(d.fd);
                d.fd = -1;
                if (!gone) {
                    kyx_text_add(why, "cannot lock %s - %s", d.path, kyx_plat_strerror(kyx_plat_errno()));
                    break;
                }
                continue;
            }
            kyx_plat_file_info info;
            if (d.fd < 0 && !(kyx_plat_fstat(top.fd, &info) == 0 && info.links == 0)) break;
        }
    }
    if (d.fd >= 0 && (d.fd = kyx_plat_inherit(d.fd)) < 0)
        kyx_text_add(why, "cannot hand %s over - %s", d.path, kyx_plat_strerror(kyx_plat_errno()));
    if (d.fd < 0) {
        d.path = nullptr;
        return d;
    }
    // KYX_CLEAN tells the stages after the launcher "1" in clean mode and is
    // absent otherwise (a setting such as "0" or "01" would read as true to
    // Perl).
    if (!kyx_env_clean()) kyx_unsetenv("KYX_CLEAN");
    char fd_text[32];
    snprintf(fd_text, sizeof fd_text, "%d", d.fd);
    kyx_setenv("KYX_TEMP", d.path);
    kyx_setenv("KYX_TEMP_FD", fd_text);
    const size_t size = kyx_current_profile().path_buffer;
    char* fd_path = static_cast<char*>(kyx_alloc(size));
    if (fd_path && kyx_plat_fd_path(d.fd, nullptr, fd_path, size) == 0) setup_libpath_handle(fd_path);
    kyx_free(fd_path);
    return d;
}

int kyx_handed_temp_fd() {
    const char* text = kyx_getenv("KYX_TEMP_FD");
    if (!text || *text < '0' || *text > '9') return -1;
    char* end = nullptr;
    errno = 0;
    long fd = strtol(text, &end, 10);
    if (*end || errno || fd > 0x7fffffff) return -1;
    return static_cast<int>(fd);
}

int kyx_handed_dir() {
    const int fd = kyx_handed_temp_fd();
    const char* path = kyx_getenv("KYX_TEMP");
    if (fd < 0 || !path || !*path) return -1;
    int check = kyx_plat_open_dir_at(fd, ".");
    if (check < 0) return -1;
    bool usable = kyx_plat_fd_is_private_dir(check);
    kyx_plat_close(check);
    return usable ? fd : -1;
}

char* kyx_mktmpdir(char** argv) {
    kyx_text why = {{0}, 0};
    kyx_private_dir d = kyx_open_private_dir(argv, &why);
    if (d.top_fd >= 0) kyx_plat_close(d.top_fd);
    return d.path;
}
