/*
 * Keeps one process-wide profile pointer, starting at the launcher's. Every allocation and release
 * made here goes through whichever profile is current.
 */
#include "profile.h"

#include <cstdlib>
#include <cstring>

const kyx_profile kyx_launcher_profile = {malloc, realloc, free, 32767};

static const kyx_profile* g_profile = &kyx_launcher_profile;

// A null profile restores the launcher's, so g_profile is never null.
void kyx_use_profile(const kyx_profile* profile) { g_profile = profile ? profile : &kyx_launcher_profile; }

const kyx_profile& kyx_current_profile() { return *g_profile; }

void* kyx_alloc(size_t size) { return g_profile->alloc(size); }

void kyx_free(void* block) { g_profile->release(block); }

char* kyx_strdup(const char* s) {
    size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(kyx_alloc(n));
    if (copy) memcpy(copy, s, n);
    return copy;
}
