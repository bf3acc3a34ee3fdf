/*
 * Checks kyx_crc32 against published check values and a bit-at-a-time reference. It also checks
 * that passing the result over a first part as the starting value continues the sum over the rest.
 */
#include "crc32.h"

#include <random>
#include <string>

#include "test_support.h"

// The plain bit-by-bit definition, to hold the fast one against.
static uint32_t crc32_bitwise(const std::string& s) {
    // Starts from all ones, takes bits low first, XORs the constant in whenever a 1 is shifted
    // out, and inverts the result.
    uint32_t c = 0xffffffffu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

TEST(Crc32, PublishedCheckValues) {
    EXPECT_EQ(kyx_crc32(0, "", 0), 0u);
    EXPECT_EQ(kyx_crc32(0, "123456789", 9), 0xcbf43926u);
    EXPECT_EQ(kyx_crc32(0, "The quick brown fox jumps over the lazy dog", 43), 0x414fa339u);
}

TEST(Crc32, AnyLengthAnySplitEqualsTheDefinition) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string s(random() % 300, '\0');
        for (char& c : s) c = static_cast<char>(random());
        // The cut ranges over 0 to size inclusive, so an empty first or second part is tested too.
        size_t cut = s.empty() ? 0 : random() % (s.size() + 1);
        uint32_t whole = kyx_crc32(0, s.data(), s.size());
        uint32_t split = kyx_crc32(kyx_crc32(0, s.data(), cut), s.data() + cut, s.size() - cut);
        ASSERT_EQ(whole, crc32_bitwise(s)) << "length " << s.size();
        ASSERT_EQ(split, whole) << "cut at " << cut << " of " << s.size();
    }
}
