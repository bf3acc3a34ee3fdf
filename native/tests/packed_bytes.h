// The end of a packed file as the packer writes it, built from the contract
// table, for tests that make packed files or damage them.
#pragma once

#include <cstdint>
#include <string>

#include "kyx_contract.h"

inline std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The cache-name block naming name (cut to the longest name the field holds).
inline std::string cache_block(const std::string& name) {
    std::string block = name.substr(0, kyx_contract::CACHE_NAME_MAX);
    block.resize(kyx_contract::CACHE_NAME_MAX, '\0');
    return block + std::string(kyx_contract::CACHE_TAG);
}

// region (ending with its cache-name block) closed by its length field and
// the magic; length overrides the length field when given.
inline std::string close_region(const std::string& region, long length = -1) {
    return region + be32(length >= 0 ? uint32_t(length) : uint32_t(region.size())) + std::string(kyx_contract::MAGIC);
}

// The trailer of a file whose archive region is the cache-name block alone.
inline std::string bare_trailer(const std::string& name) { return close_region(cache_block(name)); }
