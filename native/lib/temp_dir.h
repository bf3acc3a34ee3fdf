// The private temporary directory of a run and its naming: a per-build cache
// directory "cache-NAME" (cache mode) or a per-process "temp-PID" (clean
// mode), inside the user's top directory "kyx-USER" in a base directory.
#pragma once

#include <cstddef>

// Chooses the private temporary directory for the program started with argv
// (terminator-ended), publishes it in KYX_TEMP and in front of the library
// search variables, and creates the top directory and, in clean mode, the
// private directory itself. A heap string, or nullptr when no base directory
// can hold a safe top directory.
char* kyx_mktmpdir(char** argv);

// Whether clean mode is on. Decided from KYX_CLEAN at the first call (set,
// non-empty, not beginning with "0") and kept; choosing a per-process
// directory turns it on.
bool kyx_env_clean();
void kyx_env_clean_set();     // turn clean mode on for the rest of the process
void kyx_env_clean_forget();  // decide again at the next call (for tests)

bool kyx_is_writable_dir(const char* path);

// Puts dir in front of LD_LIBRARY_PATH, LIBPATH, LIBRARY_PATH, PATH and
// DYLD_LIBRARY_PATH, unless a variable already contains it.
void kyx_setup_libpath(const char* dir);

// The current user's name with every byte other than A-Z, a-z, 0-9 made "_":
// the login name, else USER, else USERNAME, else "SYSTEM". A heap string.
char* kyx_user_name();
void kyx_sanitize_name(char* name);

// The first candidate base directory that is writable and holds (or can be
// given) a safe top directory "kyx-" + user: a real directory of the current
// user that nobody else can write, created 0700. The top directory's path as
// a heap string, or nullptr when no candidate qualifies.
char* kyx_pick_top(const char* const* candidates, size_t count, const char* user);

// The cache name in the trailer of the open file fd into out (at most 40
// characters); false when the file has no trailer or the name holds a "/".
bool kyx_trailer_cache_name(int fd, char out[41]);

// The file whose cache name names the cache directory: program, or the first
// argument when program is the plain loader "kyxl" started with a ".kyx" file.
const char* kyx_cache_source(const char* program, const char* first_argument);
