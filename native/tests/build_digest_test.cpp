/*
 * Tests kyx_build_digest and kyx_name_is_digest. packed() lays out a loader image followed by an
 * archive region that close_region and cache_block finish. digest_of writes such bytes to a
 * scratch file and digests them through a read-only descriptor. The first test changes one field
 * at a time against a base build to see which changes move the digest, and the second checks which
 * names count as digests.
 */
#include "build_digest.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "packed_bytes.h"
#include "test_support.h"

namespace {

// Little-endian, low byte first: le32(0x01020304) gives the bytes 04 03 02 01. That is the order
// of the zip end record's fields, while the FILE record's lengths go through be32.
std::string le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A packed file's archive region: one FILE record, zip member bytes, a
// central directory and its end record, and a trailer named name.
std::string packed(const std::string& record_name, const std::string& record, const std::string& member,
                   const std::string& directory, const std::string& name) {
    const std::string loader = "loader image\n";
    std::string region = "FILE" + be32(uint32_t(record_name.size())) + record_name + be32(uint32_t(record.size())) +
                         record;
    region += "PK\3\4" + member;
    // The directory's offset in the end record counts from the start of the file, so the 13-byte
    // loader is included: with a region of R bytes before the directory, dir_at is 13 + R.
    const uint32_t dir_at = uint32_t(loader.size() + region.size());
    region += directory;
    // After the end record's signature come six zero bytes, a two-byte entry count of 1, the
    // directory's size, its offset, and a zero comment length.
    region += "PK\5\6" + std::string(6, '\0') + std::string("\1\0", 2) + le32(uint32_t(directory.size())) +
              le32(dir_at) + std::string(2, '\0');
    return loader + close_region(region + cache_block(name));
}

// An empty result stands for failure; a successful digest fills out with 40 characters and a
// terminator.
std::string digest_of(const std::string& bytes) {
    ScratchDir d;
    write_file(d / "f", bytes);
    int fd = open((d / "f").c_str(), O_RDONLY);
    char out[41];
    bool ok = kyx_build_digest(fd, out);
    close(fd);
    return ok ? out : "";
}

}  // namespace

// Builds of the same size under the same name differ by what the readers go
// by; bytes no reader trusts without their CRC (member data) do not count.
TEST(BuildDigest, TellsBuildsApart) {
    const std::string base = digest_of(packed("1234abcd/A.pm", "1;", "data", "central-A", "tool"));
    ASSERT_EQ(base.size(), 40u);
    struct Case {
        const char* what;
        std::string file;
        bool same;
    } cases[] = {
        {"the same file", packed("1234abcd/A.pm", "1;", "data", "central-A", "tool"), true},
        {"a member's CRC in the directory", packed("1234abcd/A.pm", "1;", "data", "central-B", "tool"), false},
        {"a record's CRC", packed("1234abce/A.pm", "1;", "data", "central-A", "tool"), false},
        {"a record's size", packed("1234abcd/A.pm", "1;;", "dat", "central-A", "tool"), false},
        {"the trailer's name", packed("1234abcd/A.pm", "1;", "data", "central-A", "tooL"), false},
        {"member bytes alone", packed("1234abcd/A.pm", "1;", "DATA", "central-A", "tool"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(digest_of(c.file) == base, c.same) << c.what;
    EXPECT_EQ(digest_of("no trailer here"), "");
}

TEST(BuildDigest, DigestNames) {
    EXPECT_TRUE(kyx_name_is_digest("76398774c0c67fbb49f3e6191b6a0c997a868add"));
    EXPECT_TRUE(kyx_name_is_digest("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(kyx_name_is_digest("76398774C0C67FBB49F3E6191B6A0C997A868ADD"));
    EXPECT_FALSE(kyx_name_is_digest("tool"));
    EXPECT_FALSE(kyx_name_is_digest(""));
    EXPECT_FALSE(kyx_name_is_digest("1765000000"));
}
