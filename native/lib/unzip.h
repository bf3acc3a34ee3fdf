// Reading a packed file held in memory: its FILE records, the zip archive
// behind them, and each member's data inflated and checked against its CRC.
// Every length and offset is checked against the region it must lie in, so
// a damaged file gives the kind of damage found, never a crash or half a
// member. No operating-system calls: the caller reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "damage.h"

// A FILE record: the name after its "CRC/" prefix, and its content.
struct kyx_record {
    std::string name;
    bool has_crc;
    uint32_t crc;
    const unsigned char* data;
    size_t size;
};

struct kyx_zip_member {
    std::string name;
    bool dir;  // the name ends in "/"
    uint16_t method;  // 0 stored, 8 deflated
    uint32_t crc, csize, usize;
    const unsigned char* data;  // csize bytes, checked to lie inside the zip
};

// What the archive region of a packed file holds.
struct kyx_packed {
    std::vector<kyx_record> records;
    bool has_zip;
    std::vector<kyx_zip_member> members;
};

// Reads the archive region of the packed file in file[0, size): the FILE
// records (each checked against its CRC) and the zip directory. No damage
// when sound.
kyx_damage kyx_read_packed(const unsigned char* file, uint64_t size, kyx_packed* out);

// Reads the directory of the zip in file[zip_start, zip_end); offsets in it
// may count from the zip's start or from the file's.
kyx_damage kyx_read_zip(const unsigned char* file, uint64_t zip_start, uint64_t zip_end,
                         std::vector<kyx_zip_member>* members);

// The member's content, inflated and checked against its size and CRC, into
// out.
kyx_damage kyx_member_content(const kyx_zip_member& member, std::vector<unsigned char>* out);

// The same in pieces of at most 256 KiB, each handed to sink (false stops
// it: stopped is then set and no damage told), so memory stays bounded
// whatever size the member declares. What reached the sink is trusted only
// when no damage is told and stopped is unset.
typedef bool (*kyx_sink)(void* ctx, const unsigned char* data, size_t size);
kyx_damage kyx_member_stream(const kyx_zip_member& member, kyx_sink sink, void* ctx, bool* stopped);

// A member or record name that stays inside the tree it is written into:
// relative, "/"-separated, no "." or ".." component, no backslash, NUL or
// line break.
bool kyx_safe_member_name(const std::string& name);
