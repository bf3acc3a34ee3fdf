// CRC-32 (ISO 3309 / ITU-T V.42, the one zip archives store), computed eight
// bytes at a time: the check of the files the launcher carries, which it
// makes at every first start and every clean-mode start.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues crc (0 to start) over size bytes.
uint32_t kyx_crc32(uint32_t crc, const void* data, size_t size);
