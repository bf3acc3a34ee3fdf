/*
 * Computes SHA-1 incrementally. kyx_sha1_start loads the initial state, kyx_sha1_add feeds each
 * full 64-byte block to transform and keeps a partial one in the context, and kyx_sha1_finish pads
 * the data, appends the bit length and reads the state out. Start must come first and finish last,
 * and a context used again needs a new start. kyx_digest_file drives all three over a file.
 */
#include "sha1.h"

#include <cstring>

#include "platform.h"

// n is only 1, 5 or 30 here, so the shift by 32 - n stays below 32.
static inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static inline uint32_t load_be(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// One 64-byte block, fully unrolled: the 80 rounds rotate the roles of the
// five working variables instead of moving values between them, and the
// message schedule lives in a 16-word ring.
static void transform(uint32_t h[5], const unsigned char* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

// Slot i & 15 still holds w[i-16], and slots i+13, i+8 and i+2 modulo 16 hold w[i-3], w[i-8] and
// w[i-14]; at i=16 it reads slots 13, 8, 2 and 0.
#define KYX_W(i) (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define KYX_F1(b, c, d) (d ^ (b & (c ^ d)))
#define KYX_F2(b, c, d) (b ^ c ^ d)
#define KYX_F3(b, c, d) ((b & c) | (d & (b | c)))
// Each round adds into e and rotates b; the next call passes the variables shifted one place, so e
// serves as the new a without copying.
#define KYX_R(a, b, c, d, e, f, k, wi)               \
    do {                                             \
        e += rol(a, 5) + f(b, c, d) + (k) + (wi);    \
        b = rol(b, 30);                              \
    } while (0)
// Five rounds bring the roles back to a to e, so these groups can follow one another with i
// advancing by 5.
#define KYX_R5(f, k, i, W)                           \
    KYX_R(a, b, c, d, e, f, k, W(i));                \
    KYX_R(e, a, b, c, d, f, k, W((i) + 1));          \
    KYX_R(d, e, a, b, c, f, k, W((i) + 2));          \
    KYX_R(c, d, e, a, b, f, k, W((i) + 3));          \
    KYX_R(b, c, d, e, a, f, k, W((i) + 4))
#define KYX_W0(i) w[i]

    KYX_R5(KYX_F1, 0x5A827999u, 0, KYX_W0);
    KYX_R5(KYX_F1, 0x5A827999u, 5, KYX_W0);
    KYX_R5(KYX_F1, 0x5A827999u, 10, KYX_W0);
    KYX_R(a, b, c, d, e, KYX_F1, 0x5A827999u, w[15]);
    KYX_R(e, a, b, c, d, KYX_F1, 0x5A827999u, KYX_W(16));
    KYX_R(d, e, a, b, c, KYX_F1, 0x5A827999u, KYX_W(17));
    KYX_R(c, d, e, a, b, KYX_F1, 0x5A827999u, KYX_W(18));
    KYX_R(b, c, d, e, a, KYX_F1, 0x5A827999u, KYX_W(19));
    KYX_R5(KYX_F2, 0x6ED9EBA1u, 20, KYX_W);
    KYX_R5(KYX_F2, 0x6ED9EBA1u, 25, KYX_W);
    KYX_R5(KYX_F2, 0x6ED9EBA1u, 30, KYX_W);
    KYX_R5(KYX_F2, 0x6ED9EBA1u, 35, KYX_W);
    KYX_R5(KYX_F3, 0x8F1BBCDCu, 40, KYX_W);
    KYX_R5(KYX_F3, 0x8F1BBCDCu, 45, KYX_W);
    KYX_R5(KYX_F3, 0x8F1BBCDCu, 50, KYX_W);
    KYX_R5(KYX_F3, 0x8F1BBCDCu, 55, KYX_W);
    KYX_R5(KYX_F2, 0xCA62C1D6u, 60, KYX_W);
    KYX_R5(KYX_F2, 0xCA62C1D6u, 65, KYX_W);
    KYX_R5(KYX_F2, 0xCA62C1D6u, 70, KYX_W);
    KYX_R5(KYX_F2, 0xCA62C1D6u, 75, KYX_W);
#undef KYX_W0
#undef KYX_R5
#undef KYX_R
#undef KYX_F3
#undef KYX_F2
#undef KYX_F1
#undef KYX_W

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void kyx_sha1_start(kyx_sha1* s) {
    static const uint32_t initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    memcpy(s->h, initial, sizeof initial);
    s->bits = 0;
    s->used = 0;
}

void kyx_sha1_add(kyx_sha1* s, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    s->bits += uint64_t(size) * 8;
    if (s->used) {  // top up a partly filled block first
        size_t take = 64 - s->used < size ? 64 - s->used : size;
        memcpy(s->block + s->used, p, take);
        s->used += take;
        p += take;
        size -= take;
        // Still short of a full block: all input is buffered until more arrives.
        if (s->used < 64) return;
        transform(s->h, s->block);
        s->used = 0;
    }
    for (; size >= 64; p += 64, size -= 64) {
        memcpy(s->block, p, 64);
        transform(s->h, s->block);
    }
    // The remainder, under 64 bytes, waits in block for the next add or finish.
    memcpy(s->block, p, size);
    s->used = size;
}

void kyx_sha1_finish(kyx_sha1* s, unsigned char out[20]) {
    const uint64_t bits = s->bits;
    s->block[s->used++] = 0x80;
    // After the 0x80 byte, used is between 1 and 64. Above 56 the 8-byte length cannot fit: 60
    // pending bytes give 61, so zeros fill this block and a second block holds the length.
    if (s->used > 56) {  // no room for the length: one more block
        memset(s->block + s->used, 0, 64 - s->used);
        transform(s->h, s->block);
        s->used = 0;
    }
    memset(s->block + s->used, 0, 56 - s->used);
    // The bit count goes in big-endian, its most significant byte at offset 56.
    for (int i = 0; i < 8; ++i) s->block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    transform(s->h, s->block);
    // Each state word yields four output bytes, high byte first.
    for (int i = 0; i < 20; ++i) out[i] = static_cast<unsigned char>(s->h[i / 4] >> (24 - 8 * (i % 4)));
}

void kyx_digest_file(int fd, char out[41]) {
    static const char hex[] = "0123456789abcdef";
    unsigned char buffer[32768];
    kyx_sha1 s;
    // Rewinds first, so the digest covers the whole file.
    kyx_plat_seek(fd, 0, 0);
    kyx_sha1_start(&s);
    for (long n; (n = kyx_plat_read(fd, buffer, sizeof buffer)) > 0;) kyx_sha1_add(&s, buffer, static_cast<size_t>(n));
    unsigned char digest[20];
    kyx_sha1_finish(&s, digest);
    for (int i = 0; i < 20; ++i) {
        // High nibble first, so each byte becomes two digits in reading order.
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[40] = '\0';
}
