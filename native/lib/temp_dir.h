// The private temporary directory of a run and its naming: a per-build cache
// directory "cache-NAME" (cache mode) or a per-process "temp-PID" (clean
// mode), inside the user's top directory "kyx-USER" in a base directory.
// Each directory is checked once (a real directory of the current user that
// nobody else can write) and then used only through its open handle.
#pragma once

#include <cstddef>

#include "text.h"

struct kyx_private_dir {
    char* path;   // what KYX_TEMP says; nullptr when none could be had
    int fd;       // open handle on it (inherited by the host)
    int top_fd;   // open handle on "kyx-USER"
    int hold_fd;  // the run's lock on the directory (see cache_use.h)
    bool damaged; // the program file is damaged (why says how)
};

// Chooses, creates and checks the private temporary directory for the program
// started with argv, publishes it in KYX_TEMP, KYX_TEMP_FD and in front of the
// library search variables (as "/proc/self/fd/N"). On failure path is nullptr
// and why holds a one-line explanation without the program's name.
kyx_private_dir kyx_open_private_dir(char** argv, kyx_text* why);

// The same without the handles, for the interpreter host started on its
// own: a heap string, or nullptr. The run's lock stays held until it ends.
char* kyx_mktmpdir(char** argv);

// The launcher's handle on the private directory: KYX_TEMP_FD as it writes
// it (decimal digits only; the bootstrap reads it by the same rule), or -1.
int kyx_handed_temp_fd();
// That handle, when KYX_TEMP is set too and it is an open private directory:
// what a host may trust as its run's directory (everything goes through the
// handle, whatever KYX_TEMP names by then). Anything else (KYX_TEMP set by
// hand) is chosen again by the rules. -1 otherwise.
int kyx_handed_dir();

// Whether clean mode is on. Decided from KYX_CLEAN at the first call (set,
// non-empty, not beginning with "0") and kept; choosing a per-process
// directory turns it on.
bool kyx_env_clean();
void kyx_env_clean_set();     // turn clean mode on for the rest of the process
void kyx_env_clean_forget();  // decide again at the next call (for tests)

bool kyx_is_writable_dir(const char* path);

// Puts dir in front of LD_LIBRARY_PATH, LIBPATH, LIBRARY_PATH and
// DYLD_LIBRARY_PATH, unless a variable already contains it.
void kyx_setup_libpath(const char* dir);

// The current user's name with every byte other than A-Z, a-z, 0-9 made "_":
// the login name, else USER, else USERNAME, else "SYSTEM". A heap string.
char* kyx_user_name();
// The same rule over given values: login (nullptr or empty when the lookup
// failed), then USER, then USERNAME (nullptr: unset; set but empty counts),
// then "SYSTEM".
char* kyx_user_name_from(const char* login, const char* user, const char* username);
void kyx_sanitize_name(char* name);

// The first usable base directory among the candidates (labels name them in
// messages) that holds, or can be given, a safe top directory "kyx-" + user:
// the base is a writable directory not mounted noexec or read-only, the top
// directory a real directory of the current user that nobody else can write
// (created 0700). why gets one short reason per refused candidate.
struct kyx_top_dir {
    char* path;  // nullptr when no candidate qualifies
    int fd;
};
kyx_top_dir kyx_pick_top(const char* const* candidates, const char* const* labels, size_t count, const char* user,
                         kyx_text* why);

// The file whose cache name names the cache directory: program, or the first
// argument when program is the plain loader "kyxl" started with a ".kyx" file.
const char* kyx_cache_source(const char* program, const char* first_argument);

// Makes (or, when it exists, opens) the directory name inside parent_fd and
// checks it like the top directory. Its handle, or -1 with why filled.
int kyx_make_private_subdir(int parent_fd, const char* name, const char* shown_path, kyx_text* why);
