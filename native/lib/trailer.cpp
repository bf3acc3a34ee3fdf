#include "trailer.h"

#include <cstring>

#include "platform.h"

static const char magic[8] = {'\n', 'K', 'Y', 'X', '.', 'p', 'm', '\n'};
static const int64_t tail_size = 58;   // cache-name block, length field, magic
static const int64_t block_size = 46;  // cache-name block

static uint32_t big_endian(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

static kyx_trailer damaged(const char* what) { return {kyx_trailer_kind::damaged, {0}, what}; }

// The name field: printable text, then nothing but NULs (at least one).
static bool name_field_sound(const unsigned char* field) {
    size_t n = strnlen(reinterpret_cast<const char*>(field), 41);
    if (n > 40) return false;
    for (size_t i = 0; i < n; ++i)
        if (field[i] < 0x20 || field[i] > 0x7e) return false;
    for (size_t i = n; i < 41; ++i)
        if (field[i] != 0) return false;
    return true;
}

kyx_trailer kyx_read_trailer(int fd, int64_t image_end) {
    kyx_plat_file_info info;
    if (kyx_plat_fstat(fd, &info) != 0) return {kyx_trailer_kind::none, {0}, nullptr};
    const int64_t size = info.size;
    if (size < image_end) return damaged("it is cut short inside the program image");

    unsigned char tail[tail_size] = {};
    int64_t have = size < tail_size ? size : tail_size;
    if (kyx_plat_read_at(fd, tail + (tail_size - have), static_cast<size_t>(have), size - have) != have)
        return damaged("its end cannot be read");
    if (have < 8 || memcmp(tail + tail_size - 8, magic, 8) != 0) {
        // A packed file without its magic was cut short or overwritten at the end.
        if (image_end > 0 && size > image_end) return damaged("its trailer is missing or cut short");
        return {kyx_trailer_kind::none, {0}, nullptr};
    }
    if (size < tail_size || size - tail_size < image_end) return damaged("its trailer is cut short");

    const uint32_t length = big_endian(tail + 46);
    if (length < block_size || int64_t(length) > size - 12 - image_end) return damaged("its length field is out of range");
    if (memcmp(tail + 40, "\0CACHE", 6) != 0 || !name_field_sound(tail))
        return damaged("its cache-name block is damaged");

    // The archive region begins with a FILE record or the zip archive, unless
    // it holds nothing but the cache-name block.
    if (length > block_size) {
        unsigned char first[4];
        if (kyx_plat_read_at(fd, first, 4, size - 12 - length) != 4) return damaged("its archive region cannot be read");
        if (memcmp(first, "FILE", 4) != 0 && memcmp(first, "PK\3\4", 4) != 0)
            return damaged("its length field does not point at the archive region");
    }

    kyx_trailer t = {kyx_trailer_kind::named, {0}, nullptr};
    memcpy(t.name, tail, 41);
    // The name becomes one path component: a separator in it (a file given
    // to the plain loader can carry any trailer) would lead out of the top
    // directory (and on Windows ":" would name a stream), so such a name counts as none and the file is digested.
    if (strpbrk(t.name, kyx_plat_name_forbidden)) t.kind = kyx_trailer_kind::unnamed;
    return t;
}
