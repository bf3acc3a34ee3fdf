// UTF-8 inside, UTF-16 at the Windows boundary: names come back unchanged.
#include "utf16.h"

#include <random>

#include "test_support.h"

static std::u16string to16(const std::string& s) {
    char16_t* w = kyx_utf8_to_utf16(s.c_str());
    std::u16string out = w ? w : u"<none>";
    free(w);
    return out;
}

// The length is passed along with the pointer, so the conversion does not rely on a terminator in
// the UTF-16 text.
static std::string to8(const std::u16string& s) {
    char* t = kyx_utf16n_to_utf8(s.data(), s.size());
    std::string out = t ? t : "<none>";
    free(t);
    return out;
}

TEST(Utf16, KnownForms) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"abc", u"abc"},
        {"J\xc3\xb6rg", u"J\u00f6rg"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},          // a pair
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},          // the last code point
        {"\xed\xa0\x80", std::u16string(1, 0xd800)},  // an unpaired surrogate (WTF-8)
    };
    // Each case is checked both ways, so the lone surrogate must survive the trip into UTF-16 and
    // back out.
    for (const Case& c : cases) {
        EXPECT_EQ(to16(c.utf8), c.utf16);
        EXPECT_EQ(to8(c.utf16), c.utf8);
    }
}

TEST(Utf16, BadBytesBecomeReplacementCharacters) {
    const std::u16string bad(1, 0xfffd);
    // Each string is one ill-formed sequence and must give a single U+FFFD, not one per byte.
    for (const char* s : {"\xff", "\xc0\xaf", "\xe2\x82", "\x80", "\xf5\x80\x80\x80"})
        EXPECT_EQ(to16(s), bad) << "bytes " << s;
    EXPECT_EQ(to16("a\xe2\x82"), u"a" + bad) << "a cut sequence stops at the end";
}

// Any UTF-16 text, paired or not, survives the way out and back.
TEST(Utf16, EveryTextComesBack) {
    std::mt19937 rng(16);
    for (int round = 0; round < 20000; ++round) {
        std::u16string s;
        // Lengths run from 0 to 11 units, so the empty text is tried too.
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
            switch (rng() % 4) {
                // Starting at 1 keeps NUL out, because to16 passes the text through c_str.
                case 0: s += static_cast<char16_t>(1 + rng() % 0x7f); break;
                // The largest value is 0x80 + 0xd77f = 0xd7ff, the unit just below the surrogates.
                case 1: s += static_cast<char16_t>(0x80 + rng() % 0xd780); break;
                case 2: s += static_cast<char16_t>(0xd800 + rng() % 0x800); break;  // halves, alone or paired
                default: s += static_cast<char16_t>(0xe000 + rng() % 0x2000); break;
            }
        }
        std::u16string back = to16(to8(s));
        ASSERT_EQ(back, s) << round;
    }
}
