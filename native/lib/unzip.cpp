/*
 * Parses a packed file already in memory. kyx_read_packed finds the trailer at the file's end,
 * walks the FILE records from the start of the archive region, and hands whatever follows them to
 * kyx_read_zip. kyx_read_zip locates the end record (or its zip64 form), works out where offsets
 * count from, and checks every central and local header against the bytes before the directory.
 * Records and members keep pointers into the caller's buffer, so that buffer must outlive them.
 * kyx_member_stream then inflates one member in bounded pieces and checks its size and CRC, and
 * kyx_member_content gathers those pieces into a vector.
 */
#include "unzip.h"

#include <zlib.h>

#include <cstring>

#include "kyx_contract.h"

namespace kc = kyx_contract;
using kind = kc::damage;
// The trailer's fixed size, counted back from the file's end to reach the magic and the length.
static const uint64_t tail_size = kc::TRAILER_SIZE;

// Zip fields are little-endian, while the packed file's own lengths (the trailer and the FILE
// records) are big-endian and are read by be32.
static uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
static uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
static uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }
static uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Accepts exactly eight lowercase hex digits: "0000abcd" gives 0xabcd, but "0000ABCD" is refused,
// and the record's name is then kept whole with no CRC.
static bool hex_crc(const std::string& text, uint32_t* crc) {
    if (text.size() != 8) return false;
    uint32_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    *crc = value;
    return true;
}

// crc32 takes a uInt length, so a large record is fed in pieces of at most 1 GiB that chain the
// running value; a 3 GiB record takes three calls.
static uint32_t crc_of(const unsigned char* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

kyx_damage kyx_read_packed(const unsigned char* file, uint64_t size, kyx_packed* out) {
    // Cleared first, so on damage out holds only the records read before it and never entries from
    // an earlier call.
    out->records.clear();
    out->members.clear();
    out->has_zip = false;
    if (size < tail_size || !kc::starts(file + size - tail_size + kc::MAGIC_OFFSET, kc::MAGIC)) return {kind::NO_TRAILER};
    // The length must cover at least the cache-name block and, with the bytes after the region,
    // fit in the file, so pos below cannot wrap.
    const uint64_t length = be32(file + size - tail_size + kc::LENGTH_OFFSET);
    if (length < uint64_t(kc::CACHE_BLOCK_SIZE) || length + kc::AFTER_REGION_SIZE > size)
        return {kind::LENGTH_RANGE};
    const uint64_t end = size - tail_size;  // where the cache-name block begins
    uint64_t pos = size - kc::AFTER_REGION_SIZE - length;

    // Each record is the tag, a four-byte name length, the name, a four-byte content length and
    // the content. The bounds are tested by subtracting from end, so no sum can overflow.
    while (pos + 4 <= end && kc::starts(file + pos, kc::FILE_TAG)) {
        if (pos + 8 > end) return {kind::RECORD_CUT};
        uint64_t name_len = be32(file + pos + 4);
        if (name_len > end - pos - 8 || end - pos - 8 - name_len < 4) return {kind::RECORD_CUT};
        std::string full(reinterpret_cast<const char*>(file + pos + 8), name_len);
        uint64_t at = pos + 8 + name_len;
        uint64_t content_len = be32(file + at);
        if (content_len > end - at - 4) return {kind::RECORD_CUT};
        kyx_record record = {full, false, 0, file + at + 4, static_cast<size_t>(content_len)};
        size_t slash = full.find('/');
        // The name "0a1b2c3d/lib/Foo.pm" carries CRC 0x0a1b2c3d and is stored as "lib/Foo.pm"; its
        // content is checked against that CRC just below.
        if (slash == 8 && hex_crc(full.substr(0, 8), &record.crc)) {
            record.has_crc = true;
            record.name = full.substr(9);
        }
        if (record.has_crc && crc_of(record.data, record.size) != record.crc)
            return {kind::RECORD_CRC, record.name};
        out->records.push_back(record);
        pos = at + 4 + content_len;
    }
    if (pos + 4 <= end && kc::starts(file + pos, kc::ZIP_LOCAL_TAG)) {
        out->has_zip = true;
        return kyx_read_zip(file, pos, end, &out->members);
    }
    // Leftover bytes that are neither records nor a zip. When no record was read, the region's
    // start itself was missed; an empty region gives no damage.
    if (pos != end) return {out->records.empty() ? kind::REGION_MISSED : kind::NO_ZIP};
    return {};
}

kyx_damage kyx_read_zip(const unsigned char* file, uint64_t zip_start, uint64_t zip_end,
                         std::vector<kyx_zip_member>* members) {
    members->clear();
    // The end record: the last signature whose comment reaches the end.
    const uint64_t tail_len = zip_end - zip_start < 22 + 65535 ? zip_end - zip_start : 22 + 65535;
    const unsigned char* tail = file + zip_end - tail_len;
    int64_t eocd = -1;
    // The scan runs back from the last place a 22-byte record fits. A signature counts only if its
    // comment length carries it exactly to zip_end, so "PK\5\6" bytes inside a comment are
    // skipped.
    for (int64_t at = static_cast<int64_t>(tail_len) - 22; at >= 0; --at) {
        if (memcmp(tail + at, "PK\5\6", 4) != 0) continue;
        if (static_cast<uint64_t>(at) + 22 + le16(tail + at + 20) == tail_len) {
            eocd = at;
            break;
        }
    }
    if (eocd < 0) return {kind::ZIP_END};
    const unsigned char* e = tail + eocd;
    uint64_t eocd_pos = zip_end - tail_len + static_cast<uint64_t>(eocd);
    uint64_t count = le16(e + 10), cd_size = le32(e + 12), cd_offset = le32(e + 16);
    // The fields at 4 and 6 are disk numbers and the one at 8 is the count on this disk, so a
    // split archive is refused.
    if (le16(e + 4) || le16(e + 6) || le16(e + 8) != count) return {kind::ZIP_END};
    // More than 65,535 members, or a directory past 4 GiB: the zip64 end
    // record (found through its locator just before) holds the true figures.
    if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) {
        // The locator is the 20 bytes just before the end record; when fewer than 20 bytes of zip
        // precede that record, there is no room for one.
        const uint64_t locator = eocd_pos >= zip_start + 20 ? eocd_pos - 20 : 0;
        if (locator && memcmp(file + locator, "PK\6\7", 4) == 0) {
            const uint64_t rel = le64(file + locator + 8), end64_size = 56;
            // The record sits right before its locator; its offset may count
            // from the zip's start or from the file's, like every other.
            const uint64_t at = locator >= end64_size ? locator - end64_size : 0;
            if (!at || at < zip_start || memcmp(file + at, "PK\6\6", 4) != 0 || (rel != at && rel != at - zip_start))
                return {kind::ZIP_END};
            const unsigned char* z = file + at;
            // As with the 32-bit record, the zip64 record's disk numbers must be zero and its two
            // counts equal.
            if (le32(z + 16) || le32(z + 20) || le64(z + 24) != le64(z + 32)) return {kind::ZIP_END};
            count = le64(z + 32), cd_size = le64(z + 40), cd_offset = le64(z + 48);
            eocd_pos = at;
        }
    }
    // Every central header is at least 46 bytes, so the directory's size bounds the count before
    // anything is reserved: a 4,600-byte directory holds at most 100 members.
    if (cd_size > eocd_pos || count * 46 > cd_size) return {kind::ZIP_END};
    if (cd_size + cd_offset > eocd_pos) return {kind::ZIP_DIRECTORY};
    // The directory ends where the end record begins, so subtracting its size and offset gives the
    // place where offset 0 lies. Example: with zip_start 1000, the end record at 5200 and a
    // 200-byte directory, an offset of 4000 gives base 1000 and an offset of 5000 gives base 0.
    const uint64_t base = eocd_pos - cd_size - cd_offset;
    // Offsets count from the zip's own start or, as our writer leaves them,
    // from the start of the whole file.
    if (base != zip_start && !(base == 0 && cd_offset >= zip_start)) return {kind::ZIP_DIRECTORY};
    // This is the lowest offset a local header may have: 0 for zip-relative offsets and zip_start
    // for file-relative ones, so no member can point back into the records.
    const uint64_t first = zip_start - base;

    const unsigned char* cd = file + base + cd_offset;
    uint64_t pos = 0;
    members->reserve(static_cast<size_t>(count));
    for (uint64_t n = 0; n < count; ++n) {
        if (pos + 46 > cd_size || memcmp(cd + pos, "PK\1\2", 4) != 0) return {kind::ZIP_DIRECTORY};
        const unsigned char* h = cd + pos;
        const uint16_t flags = le16(h + 8), method = le16(h + 10);
        const uint32_t crc = le32(h + 16), csize = le32(h + 20), usize = le32(h + 24);
        const uint16_t nlen = le16(h + 28), xlen = le16(h + 30), clen = le16(h + 32);
        const uint32_t offset = le32(h + 42);
        if (pos + 46 + nlen + xlen + clen > cd_size) return {kind::ZIP_DIRECTORY};
        std::string name(reinterpret_cast<const char*>(h + 46), nlen);
        pos += 46 + nlen + xlen + clen;
        // Refuses encrypted members (flag bit 0), methods other than stored and deflate, and sizes
        // or offsets of 0xFFFFFFFF, which would need a per-member zip64 field.
        if ((flags & 1) || (method != 0 && method != 8) || csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu ||
            offset == 0xFFFFFFFFu)
            return {kind::MEMBER_KIND, name};
        // The local header and the data must end before the directory; this check also makes the
        // local header's 30 fixed bytes safe to read below.
        if (offset < first || uint64_t(offset) + 30 + csize > cd_offset) return {kind::MEMBER_PLACE, name};
        // No deflate stream grows more than 1032-fold; a stored member is as
        // long as its data.
        if (method == 0 ? usize != csize : usize > uint64_t(csize) * 1032 + 64)
            return {kind::MEMBER_SIZE, name};

        // The local header repeats the name, and (without a data
        // descriptor) what the directory says.
        const unsigned char* local = file + base + offset;
        const uint16_t lflags = le16(local + 6), lnlen = le16(local + 26), lxlen = le16(local + 28);
        if (memcmp(local, "PK\3\4", 4) != 0 || le16(local + 8) != method ||
            uint64_t(offset) + 30 + lnlen + lxlen + csize > cd_offset)
            return {kind::MEMBER_HEADER, name};
        // With flag bit 3 set, the CRC and sizes follow the data in a descriptor and the local
        // header may hold zeros, so only the directory's values count.
        if (!(lflags & 8) && (le32(local + 14) != crc || le32(local + 18) != csize || le32(local + 22) != usize))
            return {kind::MEMBER_HEADER, name};
        if (lnlen != nlen || memcmp(local + 30, h + 46, nlen) != 0) return {kind::MEMBER_HEADER, name};

        bool dir = !name.empty() && name.back() == '/';
        // data starts past the local name and the local extra field, whose length is read from the
        // local header and not from the directory.
        members->push_back({name, dir, method, crc, csize, usize, local + 30 + lnlen + lxlen});
    }
    // A count cut to 16 bits (without a zip64 record) leaves members unread.
    if (pos != cd_size) return {kind::ZIP_COUNT};
    return {};
}

kyx_damage kyx_member_stream(const kyx_zip_member& m, kyx_sink sink, void* ctx, bool* stopped) {
    const auto damaged = [&m](kind k) { return kyx_damage{k, m.name}; };
    *stopped = false;
    // The CRC covers exactly the bytes handed to the sink, so a member passes only if those bytes
    // match the directory.
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    if (m.method == 0) {
        if (m.csize != m.usize) return damaged(kind::MEMBER_SIZE);
        for (uint64_t at = 0; at < m.usize;) {
            const size_t piece = m.usize - at < 262144 ? size_t(m.usize - at) : 262144;
            crc = crc32(crc, m.data + at, static_cast<uInt>(piece));
            // When the sink refuses, the stream stops with stopped set and no damage, and the CRC
            // is never checked.
            if (!sink(ctx, m.data + at, piece)) return *stopped = true, kyx_damage{};
            at += piece;
        }
        produced = m.usize;
    } else {
        z_stream z;
        memset(&z, 0, sizeof z);
        // Negative window bits select raw deflate, which is how zip stores method 8, with no zlib
        // header.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return damaged(kind::MEMBER_DATA);
        // One buffer a thread, kept: a fresh one a member would cost its
        // pages again each time.
        thread_local std::vector<unsigned char> buf(262144);
        z.next_in = const_cast<unsigned char*>(m.data);
        z.avail_in = m.csize;
        int status = Z_OK;
        // Past the declared size by one piece at most: a longer stream is
        // damaged, however long it would go on.
        while (status == Z_OK && produced <= m.usize) {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            status = inflate(&z, Z_NO_FLUSH);
            const size_t got = buf.size() - z.avail_out;
            if (status != Z_OK && status != Z_STREAM_END) break;
            // If the input is used up and nothing was produced, the stream was cut short. status
            // is still Z_OK, so this ends as MEMBER_DATA below.
            if (got == 0 && status == Z_OK && z.avail_in == 0) break;  // cut short
            produced += got;
            // Bytes past the declared size never reach the sink. Example: with usize 100 and a
            // first piece of 300 bytes, produced becomes 300 and MEMBER_SIZE is told with no
            // output.
            if (produced > m.usize) break;
            crc = crc32(crc, buf.data(), static_cast<uInt>(got));
            if (got && !sink(ctx, buf.data(), got)) {
                inflateEnd(&z);
                return *stopped = true, kyx_damage{};
            }
        }
        inflateEnd(&z);
        // Size is judged before stream status, so an overlong stream that was stopped early is
        // told as MEMBER_SIZE and not as MEMBER_DATA.
        if (produced > m.usize) return damaged(kind::MEMBER_SIZE);
        if (status != Z_STREAM_END) return damaged(kind::MEMBER_DATA);
    }
    // A stream that ends cleanly but short of usize still fails here.
    if (produced != m.usize) return damaged(kind::MEMBER_SIZE);
    if (static_cast<uint32_t>(crc) != m.crc) return damaged(kind::MEMBER_CRC);
    return {};
}

static bool append_to(void* ctx, const unsigned char* data, size_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    out->insert(out->end(), data, data + size);
    return true;
}

// append_to never refuses, so stopped stays unset. On damage, out keeps the bytes already
// appended, which is at most usize.
kyx_damage kyx_member_content(const kyx_zip_member& m, std::vector<unsigned char>* out) {
    out->clear();
    bool stopped = false;
    return kyx_member_stream(m, append_to, out, &stopped);
}

bool kyx_safe_member_name(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (char c : name)
        if (c == '\\' || c == '\0' || c == '\n' || c == '\r') return false;
    // Every "/"-separated component is tested, including the empty one after a trailing slash. So
    // "lib/Foo.pm" and "lib/" pass, while "lib/../x", "./a" and "/etc" fail; "a//b" is not
    // refused.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}
