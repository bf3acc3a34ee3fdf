#include "trailer.h"

#include <cstring>

#include "kyx_contract.h"
#include "platform.h"

namespace kc = kyx_contract;

static uint32_t big_endian(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

static kyx_trailer damaged(const char* what) { return {kyx_trailer_kind::damaged, {0}, what}; }

// The name field: printable text, then nothing but NULs (at least one).
static bool name_field_sound(const unsigned char* field) {
    size_t n = strnlen(reinterpret_cast<const char*>(field), kc::CACHE_NAME_FIELD);
    if (n > kc::CACHE_NAME_MAX) return false;
    for (size_t i = 0; i < n; ++i)
        if (field[i] < 0x20 || field[i] > 0x7e) return false;
    for (size_t i = n; i < kc::CACHE_NAME_FIELD; ++i)
        if (field[i] != 0) return false;
    return true;
}

kyx_trailer kyx_read_trailer(int fd, int64_t image_end) {
    kyx_plat_file_info info;
    if (kyx_plat_fstat(fd, &info) != 0) return {kyx_trailer_kind::none, {0}, nullptr};
    const int64_t size = info.size;
    if (size < image_end) return damaged(kc::DAMAGE_IMAGE_CUT);

    unsigned char tail[kc::TRAILER_SIZE] = {};
    int64_t have = size < kc::TRAILER_SIZE ? size : kc::TRAILER_SIZE;
    if (kyx_plat_read_at(fd, tail + (kc::TRAILER_SIZE - have), static_cast<size_t>(have), size - have) != have)
        return damaged(kc::DAMAGE_END_UNREADABLE);
    if (have < kc::MAGIC_SIZE || !kc::starts(tail + kc::MAGIC_OFFSET, kc::MAGIC)) {
        // A packed file without its magic was cut short or overwritten at the end.
        if (image_end > 0 && size > image_end) return damaged(kc::DAMAGE_NO_TRAILER);
        return {kyx_trailer_kind::none, {0}, nullptr};
    }
    if (size < kc::TRAILER_SIZE || size - kc::TRAILER_SIZE < image_end) return damaged(kc::DAMAGE_TRAILER_CUT);

    const uint32_t length = big_endian(tail + kc::LENGTH_OFFSET);
    if (length < kc::CACHE_BLOCK_SIZE || int64_t(length) > size - kc::AFTER_REGION_SIZE - image_end)
        return damaged(kc::DAMAGE_LENGTH_RANGE);
    if (!kc::starts(tail + kc::CACHE_TAG_OFFSET, kc::CACHE_TAG) || !name_field_sound(tail))
        return damaged(kc::DAMAGE_CACHE_BLOCK);

    // The archive region begins with a FILE record or the zip archive, unless
    // it holds nothing but the cache-name block.
    if (length > kc::CACHE_BLOCK_SIZE) {
        unsigned char first[4];
        if (kyx_plat_read_at(fd, first, 4, size - kc::AFTER_REGION_SIZE - length) != 4)
            return damaged(kc::DAMAGE_REGION_UNREAD);
        if (!kc::starts(first, kc::FILE_TAG) && !kc::starts(first, kc::ZIP_LOCAL_TAG))
            return damaged(kc::DAMAGE_REGION_MISSED);
    }

    kyx_trailer t = {kyx_trailer_kind::named, {0}, nullptr};
    memcpy(t.name, tail, kc::CACHE_NAME_FIELD);
    // The name becomes one path component: a separator in it (a file given
    // to the plain loader can carry any trailer) would lead out of the top
    // directory (and on Windows ":" would name a stream), so such a name counts as none and the file is digested.
    if (strpbrk(t.name, kyx_plat_name_forbidden)) t.kind = kyx_trailer_kind::unnamed;
    return t;
}
