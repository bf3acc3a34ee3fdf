// SHA-1 (FIPS 180-4): an incremental digest and the file digest that names
// cache directories.
#pragma once

#include <cstddef>
#include <cstdint>

struct kyx_sha1 {
    uint32_t h[5];
    uint64_t bits;
    unsigned char block[64];
    size_t used;
};

void kyx_sha1_start(kyx_sha1* s);
void kyx_sha1_add(kyx_sha1* s, const void* data, size_t size);
void kyx_sha1_finish(kyx_sha1* s, unsigned char out[20]);

// Digest of the whole content of the open file fd, whatever its position, as
// 40 lower-case hexadecimal digits and a terminator. A failing read ends the
// input like the end of the file.
void kyx_digest_file(int fd, char out[41]);
