// Which private directories are in use, and since when nobody used them.
// Every run holds a shared lock on the file ".kyx-use" in its directory for
// as long as it runs; the file also records when a run last used the
// directory (decimal seconds since 1970, our own record: file times move
// with backups, copies and clock-less filesystems). A directory is replaced
// or removed only by whoever gets the exclusive lock, that is while no run
// holds it.
#pragma once

#include <cstdint>

// Caches nobody used for this long are removed by a later start.
constexpr int64_t kyx_cache_max_age = 30 * 24 * 3600;

// Holds the directory dir_fd, found as name inside top_fd, for this run and
// records the use. The handle of the lock (kept open for the run), or -1:
// with gone set when a sweep removed the directory while this run reached
// it (choose it again), else when no lock could be had.
int kyx_hold_dir(int top_fd, const char* name, int dir_fd, bool* gone);

// Whether a run holds the directory name inside top_fd: true when its lock
// file cannot be locked exclusively; false when it can, or has none (known
// says which).
bool kyx_dir_held(int top_fd, const char* name, bool* known);

// Removes the "cache-..." directories in top_fd that no run holds and none
// used for max_age seconds, and what removals that died left ("gone-...").
// Runs at most once a day for a top directory; a cache without a record
// (made before records were kept) gets one, so its time starts now.
void kyx_sweep_unused_caches(int top_fd, int64_t now, int64_t max_age);
