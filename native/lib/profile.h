// What differs between the launcher and the interpreter host when they run
// the same procedures: where memory comes from and how long paths may be.
#pragma once

#include <cstddef>

struct kyx_profile {
    void* (*alloc)(size_t size);
    void* (*resize)(void* block, size_t size);
    void (*release)(void* block);
    // Size of path buffers: the longest path handled is one byte less.
    size_t path_buffer;
};

// The launcher's profile: the C allocator and 32767-byte path buffers.
extern const kyx_profile kyx_launcher_profile;

// Chooses the profile for the rest of the process (the launcher's by default).
void kyx_use_profile(const kyx_profile* profile);
const kyx_profile& kyx_current_profile();

// Allocation through the current profile; a zero-terminated copy of s.
void* kyx_alloc(size_t size);
void kyx_free(void* block);
char* kyx_strdup(const char* s);
