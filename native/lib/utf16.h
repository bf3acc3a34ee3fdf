// UTF-8 inside, UTF-16 at the Windows system boundary. File names on
// Windows may hold unpaired surrogates; they travel as their three-byte
// generalised UTF-8 form (WTF-8), so every name read from the system can be
// handed back to it unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

// Heap strings through the current profile; nullptr when memory runs out.
// Bytes that are not UTF-8 become U+FFFD.
char16_t* kyx_utf8_to_utf16(const char* s);
char* kyx_utf16_to_utf8(const char16_t* s);
// The same over a counted UTF-16 text (which need not be terminated).
char* kyx_utf16n_to_utf8(const char16_t* s, size_t count);
