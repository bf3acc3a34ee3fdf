/*
 * Reads a PE image's headers with positioned reads to find where the image ends and where a named
 * section lies in the file. read_sections finds the section table through the DOS header's pointer
 * and the PE header, and records the end of any symbol and string tables and signature.
 * read_section decodes one 40-byte table entry. Both public functions start with read_sections and
 * then walk the entries in order.
 */
#include "pe_image.h"

#include <cstring>

#include "platform.h"

namespace {

// Decodes width bytes as a little-endian number, reading from the last byte down: the bytes 34 12
// give 0x1234.
uint32_t little(const unsigned char* p, int width) {
    uint32_t v = 0;
    for (int i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

struct Sections {
    int64_t table;  // file offset of the section table
    unsigned count;
    int64_t after;  // the end of what a linker or signer puts behind the sections
};

bool read_sections(int fd, Sections* s) {
    unsigned char dos[64], pe[24];
    if (kyx_plat_read_at(fd, dos, sizeof dos, 0) != static_cast<long>(sizeof dos) || memcmp(dos, "MZ", 2) != 0)
        return false;
    int64_t at = little(dos + 0x3c, 4);
    if (at <= 0 || at > (1 << 20)) return false;
    if (kyx_plat_read_at(fd, pe, sizeof pe, at) != static_cast<long>(sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0)
        return false;
    s->count = little(pe + 6, 2);
    const uint32_t optional_size = little(pe + 20, 2);
    s->table = at + 24 + optional_size;  // after the optional header
    s->after = 0;
    // A symbol table (an unstripped program) and its string table.
    const uint32_t symbols_at = little(pe + 12, 4), symbols = little(pe + 16, 4);
    if (symbols_at && symbols < (1u << 24)) {
        // The string table follows the 18-byte symbol entries; its first 4 bytes give its size, so
        // after becomes its end.
        int64_t strings = symbols_at + int64_t(symbols) * 18;
        unsigned char size[4];
        if (kyx_plat_read_at(fd, size, 4, strings) == 4) s->after = strings + little(size, 4);
    }
    // A signature, whose directory entry holds a file offset.
    unsigned char optional[256];
    if (optional_size <= sizeof optional &&
        kyx_plat_read_at(fd, optional, optional_size, at + 24) == static_cast<long>(optional_size)) {
        const uint32_t dirs = little(optional, 2) == 0x20b ? 112 : 96;  // PE32+ or PE32
        if (dirs + 5 * 8 <= optional_size) {
            // dirs + 32 is the fifth 8-byte directory entry (index 4), holding the offset and then
            // the size.
            const uint32_t sig_at = little(optional + dirs + 32, 4), sig_size = little(optional + dirs + 36, 4);
            if (sig_at && int64_t(sig_at) + sig_size > s->after) s->after = int64_t(sig_at) + sig_size;
        }
    }
    return s->count > 0 && s->count <= 96;  // the loader's own limit
}

struct Section {
    char name[9];
    uint32_t virtual_size, raw_size, raw_at;
};

bool read_section(int fd, const Sections& s, unsigned i, Section* out) {
    unsigned char h[40];
    if (kyx_plat_read_at(fd, h, sizeof h, s.table + 40 * static_cast<int64_t>(i)) != static_cast<long>(sizeof h))
        return false;
    memcpy(out->name, h, 8);
    out->name[8] = '\0';
    out->virtual_size = little(h + 8, 4);
    out->raw_size = little(h + 16, 4);
    out->raw_at = little(h + 20, 4);
    return true;
}

}  // namespace

int64_t kyx_pe_image_end(int fd) {
    Sections s;
    if (!read_sections(fd, &s)) return 0;
    // The end starts where the section table ends and grows to the furthest of the trailing data
    // and each section's raw bytes.
    int64_t end = s.table + 40 * static_cast<int64_t>(s.count);
    if (s.after > end) end = s.after;
    for (unsigned i = 0; i < s.count; ++i) {
        Section sec;
        if (!read_section(fd, s, i, &sec)) return 0;
        if (sec.raw_size && int64_t(sec.raw_at) + sec.raw_size > end) end = int64_t(sec.raw_at) + sec.raw_size;
    }
    return end;
}

bool kyx_pe_section(int fd, const char* name, int64_t* offset, int64_t* size) {
    Sections s;
    if (strlen(name) > 8 || !read_sections(fd, &s)) return false;
    for (unsigned i = 0; i < s.count; ++i) {
        Section sec;
        if (!read_section(fd, s, i, &sec)) return false;
        if (strcmp(sec.name, name) != 0) continue;
        if (sec.virtual_size > sec.raw_size) return false;  // the rest would not be in the file
        *offset = sec.raw_at;
        *size = sec.virtual_size;
        return true;
    }
    return false;
}
