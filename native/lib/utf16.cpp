/*
 * Converts NUL-terminated UTF-8 to UTF-16 and UTF-16 back to UTF-8, each into a fresh
 * NUL-terminated buffer from kyx_alloc, or nullptr when that allocation fails. Surrogates pass
 * through both ways unpaired, so WTF-8 text comes back unchanged after a round trip, and malformed
 * UTF-8 becomes U+FFFD.
 */
#include "utf16.h"

#include "profile.h"

namespace {

// The next code point of s (advancing it); surrogate code points are let
// through so that WTF-8 comes back as it went out. 0xFFFD for a bad sequence.
uint32_t next_code_point(const unsigned char*& s) {
    unsigned char c = *s++;
    if (c < 0x80) return c;
    int more;
    uint32_t cp, min;
    // The lead byte sets how many continuation bytes follow and the smallest value that length may
    // encode. A stray continuation byte or a lead byte of 0xF8 to 0xFF gives U+FFFD after
    // consuming one byte.
    if ((c & 0xe0) == 0xc0) more = 1, cp = c & 0x1f, min = 0x80;
    else if ((c & 0xf0) == 0xe0) more = 2, cp = c & 0x0f, min = 0x800;
    else if ((c & 0xf8) == 0xf0) more = 3, cp = c & 0x07, min = 0x10000;
    else return 0xfffd;
    // On a bad continuation, s is left on that byte, so it is read again as the next lead.
    for (int i = 0; i < more; ++i) {
        if ((*s & 0xc0) != 0x80) return 0xfffd;  // the terminator stops here too
        cp = (cp << 6) | (*s++ & 0x3f);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it gives U+FFFD.
    // Lead bytes F5 to F7 fail by exceeding 0x10FFFF.
    return (cp < min || cp > 0x10ffff) ? 0xfffd : cp;
}

}  // namespace

char16_t* kyx_utf8_to_utf16(const char* text) {
    size_t units = 1;
    // Counting uses the same decoder as the write loop, so the two passes agree. units starts at 1
    // for the terminator, so "é" followed by U+1F600 needs 1 + 2 + 1 = 4.
    for (auto s = reinterpret_cast<const unsigned char*>(text); *s;) units += next_code_point(s) >= 0x10000 ? 2 : 1;
    auto out = static_cast<char16_t*>(kyx_alloc(units * sizeof(char16_t)));
    if (!out) return nullptr;
    char16_t* o = out;
    for (auto s = reinterpret_cast<const unsigned char*>(text); *s;) {
        uint32_t cp = next_code_point(s);
        if (cp >= 0x10000) {
            // For U+1F600 this leaves 0xF600, which gives the pair D83D DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xd800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    *o = 0;
    return out;
}

char* kyx_utf16n_to_utf8(const char16_t* s, size_t count) {
    // Pairs become one four-byte sequence, lone surrogates three bytes each.
    auto out = static_cast<char*>(kyx_alloc(count * 3 + 1));
    if (!out) return nullptr;
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = s[i];
        // Only a high surrogate directly followed by a low one is joined, and both are consumed:
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < count && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000)
            cp = 0x10000 + ((cp - 0xd800) << 10) + (s[++i] - 0xdc00);
        if (cp < 0x80) {
            *o++ = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<unsigned char>(0xc0 | (cp >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            *o++ = static_cast<unsigned char>(0xe0 | (cp >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        } else {
            *o++ = static_cast<unsigned char>(0xf0 | (cp >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        }
    }
    *o = 0;
    return out;
}

char* kyx_utf16_to_utf8(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return kyx_utf16n_to_utf8(s, n);
}
