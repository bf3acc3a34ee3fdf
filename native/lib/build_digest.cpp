#include "build_digest.h"

#include <cstdint>
#include <cstring>

#include "kyx_contract.h"
#include "platform.h"
#include "sha1.h"

namespace kc = kyx_contract;
static const int64_t tail_size = kc::TRAILER_SIZE;
static const int64_t end_size = 22;     // zip end record without its comment
static const int64_t end_search = 1024; // room for an archive comment

static uint32_t big32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
static uint32_t little32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Adds size bytes of fd from offset, a buffer at a time; false when they
// cannot all be read.
static bool add_range(kyx_sha1* s, int fd, int64_t offset, int64_t size) {
    unsigned char buf[32768];
    while (size > 0) {
        size_t want = size < int64_t(sizeof buf) ? size_t(size) : sizeof buf;
        long n = kyx_plat_read_at(fd, buf, want, offset);
        if (n <= 0) return false;
        kyx_sha1_add(s, buf, size_t(n));
        offset += n, size -= n;
    }
    return true;
}

// The headers of the FILE records from start on (their contents are named
// by the CRC their names begin with); where the last one ends.
static int64_t add_records(kyx_sha1* s, int fd, int64_t start, int64_t limit) {
    unsigned char head[8];
    int64_t at = start;
    while (at + 12 <= limit && kyx_plat_read_at(fd, head, 8, at) == 8 && kc::starts(head, kc::FILE_TAG)) {
        const int64_t name_len = big32(head + 4);
        if (at + 12 + name_len > limit) break;
        unsigned char size_field[4];
        if (!add_range(s, fd, at, 8 + name_len) || kyx_plat_read_at(fd, size_field, 4, at + 8 + name_len) != 4) break;
        kyx_sha1_add(s, size_field, 4);
        at += 12 + name_len + big32(size_field);
    }
    return at;
}

bool kyx_build_digest(int fd, char out[41]) {
    out[0] = '\0';
    kyx_plat_file_info info;
    if (kyx_plat_fstat(fd, &info) != 0 || info.size < tail_size) return false;
    const int64_t size = info.size;
    unsigned char tail[tail_size + end_search];
    const int64_t have = size < int64_t(sizeof tail) ? size : int64_t(sizeof tail);
    if (kyx_plat_read_at(fd, tail, size_t(have), size - have) != have) return false;
    const unsigned char* trailer = tail + have - tail_size;
    if (!kc::starts(trailer + kc::MAGIC_OFFSET, kc::MAGIC)) return false;

    kyx_sha1 s;
    kyx_sha1_start(&s);
    const uint64_t size_le = uint64_t(size);
    kyx_sha1_add(&s, &size_le, sizeof size_le);
    kyx_sha1_add(&s, trailer, tail_size);
    const int64_t region = size - kc::AFTER_REGION_SIZE - int64_t(big32(trailer + kc::LENGTH_OFFSET));
    if (region >= 0) add_records(&s, fd, region, size - tail_size);
    // The end record sits before the trailer, after a comment of a few
    // hundred bytes at most; its directory is read where it says.
    for (int64_t at = have - tail_size - end_size; at >= 0; --at) {
        if (memcmp(tail + at, "PK\005\006", 4) != 0) continue;
        kyx_sha1_add(&s, tail + at, end_size);
        const int64_t dir_size = little32(tail + at + 12), dir_at = little32(tail + at + 16);
        const int64_t end_at = size - have + at;
        if (dir_at + dir_size <= end_at) add_range(&s, fd, dir_at, dir_size);
        break;
    }
    unsigned char digest[20];
    kyx_sha1_finish(&s, digest);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) out[2 * i] = hex[digest[i] >> 4], out[2 * i + 1] = hex[digest[i] & 15];
    out[40] = '\0';
    return true;
}

bool kyx_name_is_digest(const char* name) {
    size_t n = strspn(name, "0123456789abcdef");
    return name[n] == '\0' && (n == 40 || n == 32);
}
