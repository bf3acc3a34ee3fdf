/*
 * Tests how kyx_read_trailer classifies the region after a program image, and checks the ELF
 * helpers against the running test binary. packed builds filler image bytes followed by
 * close_region over records plus a cache block. read writes those bytes to a scratch file and
 * passes an open descriptor and the expected image end to the reader. One table covers intact,
 * absent and damaged trailers, each paired with the exact damage text it must produce.
 */
#include "trailer.h"

#include <fcntl.h>
#include <unistd.h>

#include "elf_image.h"
#include "packed_bytes.h"
#include "test_support.h"

namespace {

namespace kc = kyx_contract;

// An image of image_size bytes, then an archive region of records, then the
// trailer naming name; length overrides the length field when given.
std::string packed(size_t image_size, const std::string& records, const std::string& name, long length = -1) {
    // The 'I' filler is image_size bytes long, so callers pass the same number as image_end.
    return std::string(image_size, 'I') + close_region(records + cache_block(name), length);
}

// Opens the file read-only for a single read; the file and its directory are removed when d goes
// out of scope.
kyx_trailer read(const std::string& bytes, int64_t image_end) {
    ScratchDir d;
    write_file(d / "f", bytes);
    int fd = open((d / "f").c_str(), O_RDONLY);
    kyx_trailer t = kyx_read_trailer(fd, image_end);
    close(fd);
    return t;
}

}  // namespace

TEST(Trailer, DamageIsToldByWhatItHits) {
    // A FILE record: the tag, a big-endian length of 13 for the 13-byte string "00000000/a.pm" (8
    // digits, slash, 4-byte path), that string, a content length of 1, and the 1-byte content.
    const std::string record = "FILE" + be32(13) + "00000000/a.pm" + be32(1) + "x";
    const std::string good = packed(100, record, "name");
    // The trailer takes the last TRAILER_SIZE bytes, so every offset into it is added to this
    // start.
    const size_t trailer_at = good.size() - kc::TRAILER_SIZE;
    std::string flipped_tag = good, flipped_pad = good, unclosed_name = good;
    flipped_tag[trailer_at + kc::CACHE_TAG_OFFSET + 2] ^= 1;  // in "CACHE"
    flipped_pad[trailer_at + kc::CACHE_NAME_MAX - 10] = 'z';  // in the NUL padding
    // Fills the whole name field with 'n', so no NUL ends the name.
    unclosed_name.replace(trailer_at, kc::CACHE_NAME_FIELD, std::string(kc::CACHE_NAME_FIELD, 'n'));
    const long block = kc::CACHE_BLOCK_SIZE;
    struct Case {
        const char* what;
        std::string bytes;
        int64_t image_end;
        kyx_trailer_kind kind;
        const char* damage;
    } cases[] = {
        {"intact", good, 100, kyx_trailer_kind::named, nullptr},
        {"only a trailer", packed(100, "", "n"), 100, kyx_trailer_kind::named, nullptr},
        {"zip first", packed(100, "PK\3\4rest", "n"), 100, kyx_trailer_kind::named, nullptr},
        {"bare image", std::string(100, 'I'), 100, kyx_trailer_kind::none, nullptr},
        {"image cut short", std::string(99, 'I'), 100, kyx_trailer_kind::damaged, "it is cut short inside the program image"},
        {"trailer cut off", good.substr(0, good.size() - 1), 100, kyx_trailer_kind::damaged,
         "its trailer is missing or cut short"},
        {"length beyond the file", packed(100, record, "n", 100000), 100, kyx_trailer_kind::damaged,
         "its length field is out of range"},
        {"length into the image", packed(100, record, "n", long(record.size()) + block + 1), 100,
         kyx_trailer_kind::damaged, "its length field is out of range"},
        {"length too small", packed(100, record, "n", block - 1), 100, kyx_trailer_kind::damaged,
         "its length field is out of range"},
        {"length off by one", packed(100, record, "n", long(record.size()) + block - 1), 100, kyx_trailer_kind::damaged,
         "its length field does not point at the archive region"},
        {"tag flipped", flipped_tag, 100, kyx_trailer_kind::damaged, "its cache-name block is damaged"},
        {"padding flipped", flipped_pad, 100, kyx_trailer_kind::damaged, "its cache-name block is damaged"},
        {"name without its NUL", unclosed_name, 100, kyx_trailer_kind::damaged, "its cache-name block is damaged"},
        {"control byte in the name", packed(100, record, "a\nb"), 100, kyx_trailer_kind::damaged,
         "its cache-name block is damaged"},
        {"shorter than a trailer", std::string(kc::MAGIC), 0, kyx_trailer_kind::damaged, "its trailer is cut short"},
    };
    // Each case is read from a scratch file of its own.
    for (const Case& c : cases) {
        kyx_trailer t = read(c.bytes, c.image_end);
        EXPECT_EQ(t.kind, c.kind) << c.what;
        // Damage text is compared exactly; for sound named cases the name is checked instead, and
        // either name the table uses is accepted.
        if (c.damage) {
            EXPECT_STREQ(t.damage, c.damage) << c.what;
        } else if (c.kind == kyx_trailer_kind::named) {
            EXPECT_TRUE(std::string(t.name) == "name" || std::string(t.name) == "n") << c.what;
        }
    }
}

TEST(ElfImage, EndAndSectionsOfThisProgram) {
    int fd = open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // Nothing is appended to the test binary, so the image end must reach exactly the file size.
    EXPECT_EQ(kyx_elf_image_end(fd), st.st_size) << "the section headers come last";
    int64_t offset = 0, size = 0;
    ASSERT_TRUE(kyx_elf_section(fd, ".text", &offset, &size));
    EXPECT_GT(size, 0);
    EXPECT_LE(offset + size, st.st_size);
    // A section that is not present reports false.
    EXPECT_FALSE(kyx_elf_section(fd, ".no-such-section", &offset, &size));
    close(fd);

    ScratchDir d;
    write_file(d / "script", "#!/bin/sh\n");
    fd = open((d / "script").c_str(), O_RDONLY);
    // A shell script has no ELF header, and the image end is then 0.
    EXPECT_EQ(kyx_elf_image_end(fd), 0) << "no ELF image";
    close(fd);
}
