/*
 * Tests the installing of carried files. Payload holds 70001 bytes with the masked digest a build
 * records, plus an EmbeddedFile entry for them. install() runs kyx_install_carried into a scratch
 * directory with stderr captured, and the tests check the file's content and mode, the
 * lib.so.kyx-ok marker beside it, and its inode number, which changes only when the file is
 * written anew. Further tests feed kyx_inflate_carried deflate streams and kyx_fill_settings byte
 * strings holding settings slots.
 */
#include "extract.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include "launch_env.h"
#include "test_support.h"

// A carried file of 70001 bytes with the digest a build would record for it.
struct Payload {
    std::string bytes;
    char digest[9];
    EmbeddedFile file;
    // Each byte is i % 251, so neighbouring bytes differ and zeroing or changing any byte alters
    // the content.
    Payload() : bytes(70001, '\0') {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
        kyx_settings_masked_digest(data(), bytes.size(), digest);
        // file.digest points into this Payload's own array, so the entry is good only as long as
        // this Payload is.
        file = {"lib.so", 70001, digest, ".kyx.test", 0};
    }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
};

// Zero-initialized, so a failed lstat reads as mode 0 and inode 0.
static struct stat stat_of(const std::string& path) {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

static std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Installs the payload as lib.so in dir; the status and what was printed.
static int install(const std::string& dir, Payload& p, bool force, std::string* err = nullptr) {
    // If dir cannot be opened, fd is -1; it is passed on as it is, and only a valid one is closed.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // The description "interpreter library" is the text the damage message quotes.
    kyx_carried files[] = {{"lib.so", "interpreter library", &p.file, p.data()}};
    testing::internal::CaptureStderr();
    // "prog" leads every message and "/x/app" names the image in the damage message; the status is
    // 0 on success and 2 on the failures tested below.
    int status = kyx_install_carried("prog", "/x/app", fd, dir.c_str(), files, 1, force, true);
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    if (fd >= 0) close(fd);
    return status;
}

TEST(Extract, WritesTheChunksInOrderExecutableWithAMarker) {
    ScratchDir d;
    Payload p;
    ASSERT_EQ(install(d.path(), p, false), 0);
    EXPECT_EQ(read_file(d / "lib.so"), p.bytes);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so 0755 also shows that none of
    // them is set.
    EXPECT_EQ(stat_of(d / "lib.so").st_mode & 07777, 0755u);
    EXPECT_EQ(entries_of(d.path()), (std::vector<std::string>{"lib.so", "lib.so.kyx-ok"}))
        << "the staging files were moved into place";
    int fd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(kyx_carried_intact(fd, "lib.so", &p.file));
    close(fd);
}

TEST(Extract, AnIntactCopyIsKeptADamagedOneRewritten) {
    struct Case {
        const char* what;
        void (*damage)(const std::string& file, const std::string& marker);
        bool rewritten;
    } cases[] = {
        {"intact", [](const std::string&, const std::string&) {}, false},
        {"marker missing", [](const std::string&, const std::string& m) { unlink(m.c_str()); }, true},
        {"not executable", [](const std::string& f, const std::string&) { chmod(f.c_str(), 0644); }, true},
        {"zero-filled, same size, same time",
         [](const std::string& f, const std::string&) {
             struct stat st = stat_of(f);
             int fd = open(f.c_str(), O_WRONLY);
             std::string zeros(st.st_size, '\0');
             ASSERT_EQ(write(fd, zeros.data(), zeros.size()), static_cast<ssize_t>(zeros.size()));
             close(fd);
             // Even with the old time put back, the copy is a new write.
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             // Only the modification time changes, by one nanosecond, so the size and seconds
             // match the installed copy while the content is all zeros.
             times[1].tv_nsec ^= 1;
             utimensat(AT_FDCWD, f.c_str(), times, 0);
         },
         true},
        {"cut short", [](const std::string& f, const std::string&) { ASSERT_EQ(truncate(f.c_str(), 100), 0); }, true},
        {"replaced by a link", [](const std::string& f, const std::string&) {
             unlink(f.c_str());
             ASSERT_EQ(symlink("/bin/sh", f.c_str()), 0);
         }, true},
        {"marker of another build", [](const std::string&, const std::string& m) {
             std::string text = read_file(m);
             // "digest=" is 7 characters long, so this flips the low bit of the first digest
             // character in the marker.
             text[text.find("digest=") + 7] ^= 1;
             write_file(m, text);
         }, true},
    };
    for (const Case& c : cases) {
        ScratchDir d;
        Payload p;
        ASSERT_EQ(install(d.path(), p, false), 0);
        c.damage(d / "lib.so", d / "lib.so.kyx-ok");
        // A new inode after the second install means the file was written again and moved into
        // place; the same inode means it was kept.
        ino_t before = stat_of(d / "lib.so").st_ino;
        ASSERT_EQ(install(d.path(), p, false), 0) << c.what;
        EXPECT_EQ(read_file(d / "lib.so"), p.bytes) << c.what;
        EXPECT_EQ(stat_of(d / "lib.so").st_mode & 07777, 0755u) << c.what;
        EXPECT_EQ(stat_of(d / "lib.so").st_ino != before, c.rewritten) << c.what;
        EXPECT_EQ(entries_of(d.path()), (std::vector<std::string>{"lib.so", "lib.so.kyx-ok"})) << c.what;
    }
}

TEST(Extract, ForceRewritesAnIntactCopy) {
    ScratchDir d;
    Payload p;
    ASSERT_EQ(install(d.path(), p, false), 0);
    ino_t before = stat_of(d / "lib.so").st_ino;
    ASSERT_EQ(install(d.path(), p, true), 0);
    // force writes a fresh copy even though the one in place is intact.
    EXPECT_NE(stat_of(d / "lib.so").st_ino, before);
}

TEST(Extract, StagingFilesOfDeadWritersAreRemoved) {
    ScratchDir d;
    Payload p;
    // Two leftover staging files named the way the installer names them, one of them for another
    // file; both go, while a file without the staging part in its name stays.
    write_file(d / "lib.so.kyx-new.00000000deadbeef", "half");
    write_file(d / "other.kyx-new.1", "half");
    write_file(d / "12345678.pm", "a module copy stays");
    ASSERT_EQ(install(d.path(), p, false), 0);
    EXPECT_EQ(entries_of(d.path()), (std::vector<std::string>{"12345678.pm", "lib.so", "lib.so.kyx-ok"}));
}

TEST(Extract, APlantedLinkIsReplacedNotFollowed) {
    ScratchDir d, elsewhere;
    Payload p;
    write_file(elsewhere / "victim", "keep me");
    // The target name is a link to a file elsewhere; the install must put a regular file in its
    // place and leave the link's target unchanged.
    ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (d / "lib.so").c_str()), 0);
    ASSERT_EQ(install(d.path(), p, false), 0);
    EXPECT_EQ(read_file(elsewhere / "victim"), "keep me");
    EXPECT_TRUE(S_ISREG(stat_of(d / "lib.so").st_mode));
    EXPECT_EQ(read_file(d / "lib.so"), p.bytes);
}

TEST(Extract, FailureIsReportedWithTheTargetPathAndTheSystemsText) {
    ScratchDir d;
    Payload p;
    mkdir((d / "lib.so").c_str(), 0700);  // a directory where the file belongs
    // A file inside keeps the directory from being removed as empty, so creating lib.so fails and
    // the system's text for that error ends the message.
    write_file(d / "lib.so/x", "x");
    std::string err;
    EXPECT_EQ(install(d.path(), p, false, &err), 2);
    EXPECT_EQ(err, "prog: creation of " + d / "lib.so failed - Is a directory.\n");
    EXPECT_EQ(entries_of(d.path()), (std::vector<std::string>{"lib.so"})) << "no staging file left";
}

TEST(Extract, AnImageCopyThatDoesNotMatchItsDigestIsNeverWritten) {
    ScratchDir d;
    Payload p;
    // The digest was taken before this change, so the carried copy no longer matches it and the
    // install stops with status 2 before creating anything.
    p.bytes[40000] ^= 0x10;  // the image was damaged after the build
    std::string err;
    EXPECT_EQ(install(d.path(), p, false, &err), 2);
    EXPECT_EQ(err, "prog: /x/app is damaged: its carried interpreter library does not match its digest.\n");
    EXPECT_TRUE(entries_of(d.path()).empty());
}

// The image holds a carried file as one raw deflate stream: only a stream that
// inflates to exactly the recorded size from exactly the stored bytes gives
// a copy to check and write; anything else is the image's damage.
TEST(Extract, TheStoredStreamInflatesToTheWholeFileOrToNothing) {
    Payload p;
    z_stream z = {};
    // Negative window bits give a raw deflate stream with no zlib header or trailer, the form the
    // image stores; compression level and memory level are both 9.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the whole output, so one Z_FINISH call completes the stream, as
    // the Z_STREAM_END check shows; the buffer is then cut to total_out.
    std::string stream(deflateBound(&z, p.bytes.size()), '\0');
    z.next_in = const_cast<Bytef*>(p.data());
    z.avail_in = static_cast<uInt>(p.bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    // A changed byte may still inflate, to other bytes: the digest, checked
    // before anything is written, turns those away.
    enum Gives { the_file, nothing, not_the_file };
    struct Case {
        const char* what;
        std::string stored;
        uint32_t size, stored_size;
        Gives gives;
    } cases[] = {
        {"intact", stream, 70001, static_cast<uint32_t>(stream.size()), the_file},
        {"cut short", stream.substr(0, stream.size() / 2), 70001, static_cast<uint32_t>(stream.size() / 2), nothing},
        {"a byte changed", stream, 70001, static_cast<uint32_t>(stream.size()), not_the_file},
        {"more than the recorded size", stream, 70000, static_cast<uint32_t>(stream.size()), nothing},
        {"less than the recorded size", stream, 70002, static_cast<uint32_t>(stream.size()), nothing},
        {"bytes after the stream", stream + "xx", 70001, static_cast<uint32_t>(stream.size() + 2), nothing},
    };
    // The case array holds copies of stream, so only case 2's copy gets its middle byte changed.
    cases[2].stored[cases[2].stored.size() / 2] ^= 0x10;
    for (const Case& c : cases) {
        EmbeddedFile file = {"lib.so", c.size, p.digest, ".kyx.test", c.stored_size};
        // A null return means no copy; a non-null buffer is released with free.
        unsigned char* bytes = kyx_inflate_carried(reinterpret_cast<const unsigned char*>(c.stored.data()), &file);
        const bool same = bytes && std::string(reinterpret_cast<char*>(bytes), c.size) == p.bytes;
        switch (c.gives) {
            case the_file: EXPECT_TRUE(same) << c.what; break;
            case nothing: EXPECT_EQ(bytes, nullptr) << c.what; break;
            case not_the_file: EXPECT_FALSE(same) << c.what; break;
        }
        free(bytes);
    }
}

// The packer fills the launcher's settings slot; a deflated host's slots
// get the same value when it is inflated, as the packer fills them: a
// marker followed by spaces, as long as they run and the setting fits.
TEST(Extract, AnInflatedCopyGetsTheLaunchersSettingsWhereThePackerPutsThem) {
    char settings[kyx_settings_size];
    kyx_read_settings(settings);
    // marker is the first 17 bytes of the launcher's own settings, blank is an empty 15-space
    // slot, and slot is a 15-byte setting: "KYX_CLEAN=1" and four spaces.
    const std::string marker(settings, 17), blank(15, ' '), slot = "KYX_CLEAN=1    ";
    struct Case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"a slot", "h" + marker + blank + "t", "h" + marker + slot + "t"},
        {"two slots", marker + blank + marker + blank, marker + slot + marker + slot},
        {"a marker in the code, no slot", "h" + marker + std::string("\0tail", 5), "h" + marker + std::string("\0tail", 5)},
        {"a slot too small", marker + "   x", marker + "   x"},
        {"a longer slot", marker + std::string(20, ' ') + "x", marker + slot + "     x"},
        {"a slot cut short by the end", "h" + marker + "            ", "h" + marker + "KYX_CLEAN=1 "},
    };
    // 3 spaces are too few for the 11 characters of KYX_CLEAN=1 and stay as they are; 20 spaces
    // take the 15-byte setting and keep 5; 12 spaces at the end of the bytes take only the
    // setting's first 12 bytes.
    for (Case& c : cases) {
        char before[9], after[9];
        kyx_settings_masked_digest(reinterpret_cast<const unsigned char*>(c.before.data()), c.before.size(), before);
        kyx_fill_settings(reinterpret_cast<unsigned char*>(c.before.data()), c.before.size(), slot.data());
        EXPECT_EQ(c.before, c.after) << c.what;
        kyx_settings_masked_digest(reinterpret_cast<const unsigned char*>(c.before.data()), c.before.size(), after);
        // The masked digest is the same before and after filling, so filled slots do not change
        // the digest a build records.
        EXPECT_STREQ(before, after) << c.what;
    }
    std::string untouched = "h" + marker + blank;
    // Filling with a blank setting leaves the bytes as they were.
    kyx_fill_settings(reinterpret_cast<unsigned char*>(untouched.data()), untouched.size(), blank.data());
    EXPECT_EQ(untouched, "h" + marker + blank) << "an unfilled launcher fills nothing";
}
