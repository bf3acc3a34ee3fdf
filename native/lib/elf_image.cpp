/*
 * Reads an ELF image's section header table through a file handle with positioned reads.
 * read_header takes the table's offset, entry size, count and name-section index from the first 64
 * bytes, and read_section decodes one entry. The public calls use them to find where the table
 * ends and to look up a section by name.
 */
#include "elf_image.h"

#include <cstring>

#include "platform.h"

namespace {

// The header fields in question, for 32- and 64-bit little-endian images.
struct Header {
    uint64_t shoff, shentsize, shnum, shstrndx;
    bool wide;
};

uint64_t little(const unsigned char* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

bool read_header(int fd, Header* h) {
    unsigned char b[64];
    if (kyx_plat_read_at(fd, b, sizeof b, 0) != static_cast<long>(sizeof b)) return false;
    // b[5] must be 1 (little-endian data); b[4] then chooses the 64-bit (2) or 32-bit (1) field
    // offsets.
    if (memcmp(b, "\177ELF", 4) != 0 || b[5] != 1) return false;
    if (b[4] == 2) {
        *h = {little(b + 0x28, 8), little(b + 0x3a, 2), little(b + 0x3c, 2), little(b + 0x3e, 2), true};
    } else if (b[4] == 1) {
        *h = {little(b + 0x20, 4), little(b + 0x2e, 2), little(b + 0x30, 2), little(b + 0x32, 2), false};
    } else {
        return false;
    }
    // Table offsets of 2^40 or more are refused, and entries smaller than the standard 64 or 40
    // bytes would leave read_section's fields short.
    return h->shoff < (uint64_t(1) << 40) && h->shentsize >= (h->wide ? 64u : 40u);
}

// Name offset, file offset and size of section index i.
bool read_section(int fd, const Header& h, uint64_t i, uint64_t* name, uint64_t* offset, uint64_t* size) {
    unsigned char s[64];
    size_t n = h.wide ? 64 : 40;
    if (kyx_plat_read_at(fd, s, n, static_cast<int64_t>(h.shoff + i * h.shentsize)) != static_cast<long>(n))
        return false;
    *name = little(s, 4);
    *offset = h.wide ? little(s + 0x18, 8) : little(s + 0x10, 4);
    *size = h.wide ? little(s + 0x20, 8) : little(s + 0x14, 4);
    return true;
}

}  // namespace

int64_t kyx_elf_image_end(int fd) {
    Header h;
    if (!read_header(fd, &h)) return 0;
    // 0 when the header cannot be read; otherwise where the table ends, for example 30 entries of
    // 64 bytes at offset 10000 end at 11920.
    return static_cast<int64_t>(h.shoff + h.shentsize * h.shnum);
}

bool kyx_elf_section(int fd, const char* name, int64_t* offset, int64_t* size) {
    Header h;
    uint64_t names_name, names_at, names_size;
    if (!read_header(fd, &h) || h.shstrndx >= h.shnum || !read_section(fd, h, h.shstrndx, &names_name, &names_at, &names_size))
        return false;
    size_t want = strlen(name) + 1;
    char found[64];
    // A name of 64 bytes or more is never found, since it and its terminator must fit in found.
    if (want > sizeof found) return false;
    for (uint64_t i = 0; i < h.shnum; ++i) {
        uint64_t at_name, at, bytes;
        if (!read_section(fd, h, i, &at_name, &at, &bytes) || at_name + want > names_size) continue;
        if (kyx_plat_read_at(fd, found, want, static_cast<int64_t>(names_at + at_name)) != static_cast<long>(want))
            continue;
        if (memcmp(found, name, want) == 0) {
            *offset = static_cast<int64_t>(at);
            *size = static_cast<int64_t>(bytes);
            return true;
        }
    }
    return false;
}
