#include "extract.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

// A carried file of 70001 bytes in three chunks (30000, 30000, 10001).
struct Payload {
    std::string bytes;
    kyx_chunk chunks[3];
    EmbeddedFile file;
    Payload() : bytes(70001, '\0') {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
        auto p = reinterpret_cast<const unsigned char*>(bytes.data());
        chunks[0] = {p, 30000};
        chunks[1] = {p + 30000, 30000};
        chunks[2] = {p + 60000, 10001};
        file = {"lib.so", 70001, 3, chunks};
    }
};

static struct stat stat_of(const std::string& path) {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

TEST(Extract, WritesTheChunksInOrderExecutable) {
    ScratchDir d;
    Payload p;
    ASSERT_EQ(kyx_extract("prog", d.path().c_str(), "lib.so", &p.file), 0);
    EXPECT_EQ(read_file(d / "lib.so"), p.bytes);
    EXPECT_EQ(stat_of(d / "lib.so").st_mode & 07777, 0755u);
}

TEST(Extract, RightSizeIsKeptOtherwiseRewritten) {
    ScratchDir d;
    Payload p;
    struct Case {
        std::string present;
        bool rewritten;
    } cases[] = {
        {std::string(70001, 'x'), false},  // right size: the content is not compared
        {std::string(100, 'x'), true},     // an interrupted earlier run
        {std::string(80000, 'x'), true},   // longer: cut to size
    };
    for (const Case& c : cases) {
        write_file(d / "lib.so", c.present);
        chmod((d / "lib.so").c_str(), 0600);
        ino_t before = stat_of(d / "lib.so").st_ino;
        kyx_extraction x = kyx_extract_open("prog", d.path().c_str(), "lib.so", p.file.size);
        EXPECT_EQ(x.outcome == kyx_extract_outcome::opened, c.rewritten) << c.present.size();
        EXPECT_EQ(std::string(x.target), d / "lib.so");
        if (x.outcome == kyx_extract_outcome::opened) {
            ASSERT_EQ(kyx_extract_write("prog", &x, &p.file), 0);
        }
        EXPECT_EQ(read_file(d / "lib.so"), c.rewritten ? p.bytes : c.present);
        EXPECT_EQ(stat_of(d / "lib.so").st_mode & 07777, c.rewritten ? 0755u : 0600u);
        if (!c.rewritten) {
            EXPECT_EQ(stat_of(d / "lib.so").st_ino, before);
        }
    }
    // Only the target remains: the staging file was moved into place.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(d.path())) entries += !e.path().empty();
    EXPECT_EQ(entries, 1);
}

TEST(Extract, APlantedLinkIsReplacedNotFollowed) {
    ScratchDir d, elsewhere;
    Payload p;
    write_file(elsewhere / "victim", "keep me");
    ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (d / "lib.so").c_str()), 0);
    ASSERT_EQ(kyx_extract("prog", d.path().c_str(), "lib.so", &p.file), 0);
    EXPECT_EQ(read_file(elsewhere / "victim"), "keep me");
    EXPECT_TRUE(S_ISREG(stat_of(d / "lib.so").st_mode));
    EXPECT_EQ(read_file(d / "lib.so"), p.bytes);
}

TEST(Extract, FailureIsReportedWithTheTargetPath) {
    ScratchDir d;
    Payload p;
    std::string missing = d / "no-such-dir";
    testing::internal::CaptureStderr();
    EXPECT_EQ(kyx_extract("prog", missing.c_str(), "lib.so", &p.file), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: creation of " + missing + "/lib.so failed - aborting with errno 2.\n");

    mkdir((d / "lib.so").c_str(), 0700);  // a directory where the file belongs
    testing::internal::CaptureStderr();
    EXPECT_EQ(kyx_extract("prog", d.path().c_str(), "lib.so", &p.file), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("creation of " + d / "lib.so failed"), std::string::npos);
}
