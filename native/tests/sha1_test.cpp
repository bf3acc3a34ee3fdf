/*
 * Checks the SHA-1 code two ways. First, the start/add/finish calls are run on published vectors,
 * fed in pieces of many sizes. Second, kyx_digest_file is compared with sha1sum_of for files whose
 * sizes sit around the 64-byte block and the 55/56-byte padding boundary.
 */
#include "sha1.h"

#include <fcntl.h>
#include <unistd.h>

#include "test_support.h"

static std::string hex_digest(const std::string& data, size_t split) {
    kyx_sha1 s;
    kyx_sha1_start(&s);
    // The data is fed in pieces of split bytes, with a shorter last piece. For example, 1,000,000
    // bytes in pieces of 3 end with a single byte.
    for (size_t i = 0; i < data.size(); i += split) kyx_sha1_add(&s, data.data() + i, std::min(split, data.size() - i));
    unsigned char out[20];
    kyx_sha1_finish(&s, out);
    static const char hex[] = "0123456789abcdef";
    std::string r;
    // Writes each byte as two lowercase hex digits, high nibble first, giving 40 characters.
    for (unsigned char c : out) r += {hex[c >> 4], hex[c & 15]};
    return r;
}

TEST(Sha1, PublishedTestVectorsWhateverTheSplit) {
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases)
        for (size_t split : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(32768)})
            EXPECT_EQ(hex_digest(c.message, split), c.digest) << c.message.size() << " bytes, split " << split;
}

TEST(Sha1, FileDigestAgreesWithSha1sumAndIgnoresThePosition) {
    ScratchDir d;
    for (size_t size : {0, 55, 56, 63, 64, 65, 32768, 32769, 1000000}) {
        std::string data(size, '\0');
        // Gives varied bytes, so a digest that drops or repeats a block cannot match by chance.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 8));
        std::string path = d / ("f" + std::to_string(size));
        write_file(path, data);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Seeks to the middle of the file; the digest must still cover the whole file from its
        // first byte.
        lseek(fd, size / 2, SEEK_SET);  // anywhere
        // 40 hex digits plus the terminating NUL.
        char out[41];
        kyx_digest_file(fd, out);
        close(fd);
        EXPECT_EQ(std::string(out), sha1sum_of(path)) << size << " bytes";
    }
}
