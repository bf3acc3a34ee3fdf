// The zip reader and the unpacker against real zip archives written by
// Archive::Zip: stored and deflated members, packed files with FILE
// records, damage at every byte, and names that would lead out of the tree.
#include "unzip.h"
#include "unpack_inc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crc32.h"
#include "packed_bytes.h"
#include "test_support.h"

namespace {

// Members: name => content; a name ending in "/" is a directory entry, a
// name containing "stored" is stored rather than deflated.
using Members = std::map<std::string, std::string>;

// Wraps s in single quotes and turns each embedded quote into '\'' (close, escaped quote, reopen),
// so a'b becomes 'a'\''b' and reaches the shell as one word.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A zip written by Archive::Zip, as bytes.
std::string real_zip(const ScratchDir& dir, const Members& members) {
    // Each content goes to its own file member0, member1 and so on; name and file path are then
    // passed as a pair after the output path.
    std::string args;
    int n = 0;
    // std::map iterates in sorted name order, so members are added to the zip in that order.
    for (const auto& [name, content] : members) {
        std::string file = dir / ("member" + std::to_string(n++));
        write_file(file, content);
        args += " " + shell_quote(name) + " " + shell_quote(file);
    }
    std::string zip = dir / "made.zip";
    // The Perl script takes the output path first, then name/file pairs: a name ending in "/"
    // becomes a directory entry, a name containing "stored" gets method 0 (stored), and every
    // other name gets method 8 (deflate).
    std::string command =
        "perl -MArchive::Zip=:ERROR_CODES -e '"
        "my $z = Archive::Zip->new; my $out = shift;"
        "while (my ($name, $file) = splice @ARGV, 0, 2) {"
        "  if ($name =~ m{/\\z}) { $z->addDirectory($name); next }"
        "  my $m = $z->addFile($file, $name);"
        "  $m->desiredCompressionMethod($name =~ /stored/ ? 0 : 8) }"
        "$z->writeToFileNamed($out) == AZ_OK or die' " + shell_quote(zip) + args;
    // A failing command is reported, but the test goes on and reads whatever is there, which is an
    // empty string if no zip was made.
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return read_file(zip);
}


// A packed file as the writer makes one: a loader, FILE records, the zip,
// the cache-name block, the length field and the magic.
std::string packed_file(const std::vector<std::pair<std::string, std::string>>& records, const std::string& zip) {
    // Each record is "FILE", a big-endian 32-bit length of the prefixed name, that name, the
    // content length and the content; the name is the content's CRC-32 as 8 lowercase hex digits,
    // a slash, then the path.
    std::string data;
    for (const auto& [name, content] : records) {
        char crc[9];
        // crc holds the 8 digits plus the terminating NUL.
        snprintf(crc, sizeof crc, "%08x", kyx_crc32(0, content.data(), content.size()));
        std::string full = std::string(crc) + "/" + name;
        data += "FILE" + be32(uint32_t(full.size())) + full + be32(uint32_t(content.size())) + content;
    }
    data += zip;
    // A shebang line leads the file; close_region then seals the records, the zip and the cache
    // block into a single region.
    return "#!loader\n" + close_region(data + cache_block("testcache"));
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Every member's content, or the damage found.
kyx_damage read_all(const std::string& zip, Members* got) {
    // If damage is reported, the loop breaks before its first entry, so got stays empty.
    std::vector<kyx_zip_member> members;
    kyx_damage damage = kyx_read_zip(bytes(zip), 0, zip.size(), &members);
    std::vector<unsigned char> content;
    for (const kyx_zip_member& m : members) {
        // Stops at the first damage; entries already read stay in got.
        if (damage) break;
        // Directory entries are recorded with empty content, the same way sample() lists them.
        if (m.dir) {
            (*got)[m.name] = "";
            continue;
        }
        // content is reused for each member; a member that fails its check is still stored in got
        // before the next pass breaks out.
        damage = kyx_member_content(m, &content);
        (*got)[m.name] = std::string(content.begin(), content.end());
    }
    return damage;
}

std::string random_bytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure repeats.
    std::mt19937 random(seed);
    std::string s(n, '\0');
    // Each generated value is cut down to its low byte.
    for (char& c : s) c = char(random());
    return s;
}

// Covers a directory entry, an empty member, a stored member, 300000 random bytes, a long run of
// one letter, and a UTF-8 name.
Members sample() {
    return {{"lib/", ""},
            {"lib/A.pm", "package A; 1;\n"},
            {"lib/empty.pm", ""},
            {"lib/stored.txt", "kept as it is\n"},
            {"lib/big.bin", random_bytes(300000, 1)},
            {"lib/text.pm", std::string(100000, 'x') + "\n"},
            {"lib/\xc3\xa9t\xc3\xa9.pm", "utf-8 name\n"}};
}

}  // namespace

TEST(Unzip, ReadsStoredAndDeflatedMembersAsWritten) {
    ScratchDir dir;
    Members want = sample();
    std::string zip = real_zip(dir, want);
    Members got;
    // A falsy damage means success; the map comparison then checks names, directory entries and
    // contents together.
    EXPECT_FALSE(read_all(zip, &got));
    EXPECT_EQ(got, want);
}

TEST(Unzip, DamageAnywhereIsFoundOrHarmless) {
    ScratchDir dir;
    Members want = {{"a.pm", "package A; sub x { 42 } 1;\n"}, {"b-stored.pm", "stored member\n"}};
    std::string zip = real_zip(dir, want);
    // Every cut and every flipped byte: never a crash, never a wrong
    // content reported as sound.
    for (size_t cut = 0; cut < zip.size(); ++cut) {
        Members got;
        // Every proper prefix, the empty one included, must be reported as damage; cut stops short
        // of zip.size(), so the whole zip is not tested here.
        EXPECT_TRUE(read_all(zip.substr(0, cut), &got)) << "cut at " << cut;
    }
    for (size_t at = 0; at < zip.size(); ++at) {
        std::string bad = zip;
        // Flips all eight bits of one byte at a time.
        bad[at] = char(bad[at] ^ 0xff);
        Members got;
        // A flip the reader catches passes; a flip it misses must leave every member still found
        // under its original name with its exact content, while members whose names changed are
        // skipped.
        if (read_all(bad, &got)) continue;
        for (const auto& [name, content] : got) {
            if (!want.count(name)) continue;
            EXPECT_EQ(content, want[name]) << "flip at " << at << " changed " << name;
        }
    }
}

TEST(Unzip, NamesThatLeaveTheTreeAreRefused) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {{"lib/A.pm", true},   {"a//b", true},     {"..x/y", true},     {"", false},
                 {"/abs.pm", false},   {"../up", false},   {"lib/../../up", false}, {"a/./b", false},
                 {"a/..", false},      {".", false},       {"a\\b", false},     {"a\nb", false}};
    // Refused: empty names, absolute paths, "." and ".." components, backslashes and control
    // bytes; accepted: a doubled slash and a component that only begins with "..".
    for (const Case& c : cases) EXPECT_EQ(kyx_safe_member_name(c.name), c.safe) << c.name;
}

TEST(Unzip, PackedFileRecordsAndZip) {
    ScratchDir dir;
    std::string zip = real_zip(dir, {{"script/x.pl", "print 1;\n"}});
    std::string file = packed_file({{"strict.pm", "package strict; 1;\n"}, {"auto/X/X.so", "native"}}, zip);
    kyx_packed packed;
    // Success is a falsy damage; records come back in file order, named without their CRC prefix.
    ASSERT_FALSE(kyx_read_packed(bytes(file), file.size(), &packed));
    ASSERT_EQ(packed.records.size(), 2u);
    EXPECT_EQ(packed.records[0].name, "strict.pm");
    // A record's content is a pointer and a size, compared here as raw bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed.records[1].data), packed.records[1].size), "native");
    ASSERT_TRUE(packed.has_zip);
    ASSERT_EQ(packed.members.size(), 1u);
    EXPECT_EQ(packed.members[0].name, "script/x.pl");

    // A record whose content no longer matches its CRC is damage.
    std::string bad = file;
    // Flips the low bit of one byte inside the first record's content, so its stored CRC no longer
    // fits.
    bad[bad.find("package strict") + 3] ^= 1;
    EXPECT_EQ(kyx_damage_text(kyx_read_packed(bytes(bad), bad.size(), &packed)),
              "FILE record \"strict.pm\" does not match its CRC");
    // So is a cut anywhere.
    for (size_t cut = 0; cut < file.size(); ++cut)
        EXPECT_TRUE(kyx_read_packed(bytes(file), cut, &packed)) << "cut at " << cut;
}

namespace {

// error holds the unpacker's message, damage its classified cause, and report the lines it adds,
// such as the "Extracting" line checked below.
struct Unpacked {
    std::string error;
    kyx_damage damage;
    std::vector<std::string> report;
};

// The program is written into the same directory it is unpacked into; that directory is passed
// both as an open descriptor and as a path.
Unpacked unpack_into(const ScratchDir& dir, const std::string& file_bytes) {
    std::string program = dir / "prog";
    write_file(program, file_bytes);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    Unpacked result;
    // The third string is the identity that later heads inc/.complete; "libperl.so.5.36" comes
    // back below as a name a shared library may not take.
    kyx_unpack_request request = {program.c_str(), fd, dir.path().c_str(), "kyx-inc-1 test",
                                  "5.36.0", "x86_64-linux-gnu-thread-multi", "so", "libperl.so.5.36", &result.report};
    kyx_unpack_result done = kyx_unpack_inc(request);
    // Assigning to std::string requires done.error to be a non-null C string; the tests read "" as
    // success.
    result.error = done.error;
    result.damage = done.damage;
    close(fd);
    return result;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symlink counts as present even when it dangles.
    return lstat(path.c_str(), &st) == 0;
}

// What the directory holds besides the program itself.
std::vector<std::string> entries(const ScratchDir& dir) {
    std::vector<std::string> names;
    // ls -A also lists hidden entries, apart from "." and "..", so leftover staging directories
    // show up.
    FILE* p = popen(("cd " + shell_quote(dir.path()) + " && ls -A").c_str(), "r");
    char line[4096];
    while (p && fgets(line, sizeof line, p)) {
        std::string name(line);
        // Drops the newline that fgets keeps.
        name.pop_back();
        // The program file is left out, so a directory where nothing was written gives an empty
        // list.
        if (name != "prog") names.push_back(name);
    }
    if (p) pclose(p);
    return names;
}

}  // namespace

TEST(UnpackInc, WritesTheTreeTheMarkerAndTheLibrariesBeside) {
    ScratchDir work, dir;
    Members members = sample();
    // The first line of main.pl names script/app.pl, and the marker below records that as the main
    // script.
    members["script/main.pl"] =
        "# Generated by KYX::Packer version 1.2: runs script/app.pl from this program's archive.\nrun();\n";
    members["script/app.pl"] = "print qq{app\\n};\n";
    members["shlib/libdemo.so.1"] = "not really a library\n";
    // Of these three names, the two with ".." must be written nowhere, while the one with a
    // leading slash loses it and lands in inc/lib.
    members["../escape.txt"] = "escaped!";
    members["lib/../../escape2.txt"] = "escaped!";
    members["/lib/Lead.pm"] = "package Lead; 1;\n";
    std::string file = packed_file({{"strict.pm", "package strict; 1;\n"}}, real_zip(work, members));

    Unpacked r = unpack_into(dir, file);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(read_file(dir / "inc/lib/A.pm"), "package A; 1;\n");
    EXPECT_EQ(read_file(dir / "inc/lib/big.bin"), members["lib/big.bin"]);
    EXPECT_EQ(read_file(dir / "inc/lib/Lead.pm"), "package Lead; 1;\n");
    // FILE records go under inc/.boot, named without their CRC prefix.
    EXPECT_EQ(read_file(dir / "inc/.boot/strict.pm"), "package strict; 1;\n");
    // A member under shlib/ is written once, beside the program under its base name, and reported
    // in one line.
    EXPECT_EQ(read_file(dir / "libdemo.so.1"), "not really a library\n");
    EXPECT_FALSE(exists(dir / "inc/shlib")) << "a library is written once, beside the host";
    EXPECT_FALSE(exists(dir / "escape.txt") || exists(work / "escape.txt") || exists(dir / "inc/escape.txt"));
    EXPECT_FALSE(exists(work / "escape2.txt") || exists(dir / "escape2.txt"));
    ASSERT_EQ(r.report.size(), 1u);
    EXPECT_EQ(r.report[0], "Extracting \"shlib/libdemo.so.1\" to \"" + dir.path() + "/libdemo.so.1\"");

    std::string marker = read_file(dir / "inc/.complete");
    // The first line of the marker is the identity given in the request.
    EXPECT_EQ(marker.substr(0, marker.find('\n')), "kyx-inc-1 test");
    EXPECT_NE(marker.find("\nmain script/app.pl\n"), std::string::npos) << marker;
    // The inc lines list the search directories in order (lib, the tree root as an empty name,
    // then .boot), and the file lines come after them.
    EXPECT_NE(marker.find("\ninc lib\ninc \ninc .boot\nfile "), std::string::npos) << marker;
    struct stat st;
    ASSERT_EQ(stat((dir / "inc/lib/A.pm").c_str(), &st), 0);
    // A file line gives size, mtime and path: "package A; 1;\n" is 14 bytes, so the line reads
    // "file 14 <mtime> lib/A.pm".
    EXPECT_NE(marker.find("\nfile 14 " + std::to_string(st.st_mtime) + " lib/A.pm\n"), std::string::npos) << marker;
    EXPECT_NE(marker.find(" .boot/strict.pm\n"), std::string::npos);
    // Refused members leave no trace in the marker.
    EXPECT_EQ(marker.find("escape"), std::string::npos);
    // Only the tree and the library remain; no staging directory is left behind.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"inc", "libdemo.so.1"}));
}

TEST(UnpackInc, ADamagedMemberLeavesNothingAndTheOldTreeIsReplacedWhole) {
    ScratchDir work, dir;
    Members members = {{"lib/A.pm", "package A; 1;\n"}, {"lib/stored.pm", "package Stored; 1;\n"}};
    std::string good = packed_file({}, real_zip(work, members));
    ASSERT_EQ(unpack_into(dir, good).error, "");

    // Something planted or left in "inc" does not survive a new unpack.
    write_file(dir / "inc/lib/Planted.pm", "1;\n");
    // A staging tree of a dead start is removed; one of a live process stays.
    ASSERT_EQ(mkdir((dir / "inc.99999999.42.tmp").c_str(), 0700), 0);
    // The second field of a staging name is a process id: getppid() gives one that is running
    // during the test, and the entry for it stays even though it is a plain file.
    write_file(dir / "inc.99999999.42.tmp/half.pm", "1;");
    std::string live = dir / ("inc." + std::to_string(getppid()) + ".7.tmp");
    write_file(live, "");
    ASSERT_EQ(unpack_into(dir, good).error, "");
    // The second unpack replaced inc whole, so the planted file is gone.
    EXPECT_FALSE(exists(dir / "inc/lib/Planted.pm"));
    EXPECT_FALSE(exists(dir / "inc.99999999.42.tmp"));
    EXPECT_TRUE(exists(live));
    // Removed here so that entries() below does not list it.
    unlink(live.c_str());

    std::string bad = good;
    // Changes the first byte of the stored member's content; a stored member is not compressed, so
    // its text is found as-is in the zip.
    bad[bad.find("package Stored")] ^= 0x55;
    Unpacked r = unpack_into(dir, bad);
    // The mismatch is classified as a member CRC failure and names the member by its zip path.
    EXPECT_EQ(r.damage.kind, kyx_contract::damage::MEMBER_CRC) << r.error;
    EXPECT_EQ(r.damage.subject, "lib/stored.pm");
    // The earlier tree stays, and no staging directory is left beside it.
    EXPECT_EQ(read_file(dir / "inc/lib/A.pm"), "package A; 1;\n") << "the trusted tree stays as it was";
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"inc"}));
}

namespace {

std::string identity_of(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    // A file that cannot be opened gives an empty identity, which the cases below read as unnamed.
    std::string identity = fd < 0 ? "" : kyx_archive_identity(fd);
    if (fd >= 0) close(fd);
    return identity;
}

}  // namespace

TEST(UnpackInc, TheIdentityComesFromTheTrailerAndTheZipEnd) {
    ScratchDir work, dir;
    std::string zip = real_zip(work, {{"lib/A.pm", "package A; 1;\n"}});
    std::string file = packed_file({}, zip);
    write_file(dir / "prog", file);
    std::string identity = identity_of(dir / "prog");
    // The identity starts with the same scheme prefix the marker uses and holds the file size as a
    // space-delimited field.
    EXPECT_EQ(identity.compare(0, 10, "kyx-inc-1 "), 0) << identity;
    EXPECT_NE(identity.find(" " + std::to_string(file.size()) + " "), std::string::npos) << identity;
    EXPECT_NE(identity.find(" 504b0506"), std::string::npos) << "names the zip's end record: " << identity;

    // What a start must not take for an archive with a tree of its own.
    std::string no_zip_end = file;
    // rfind takes the last end-record signature in the file and breaks it.
    no_zip_end.replace(no_zip_end.rfind("PK\005\006"), 4, "PK\000\000");
    std::string other_cache = file;
    const size_t trailer_at = file.size() - kyx_contract::TRAILER_SIZE;
    // The first trailer byte lies in the name field, so the block stays well formed and names a
    // different cache.
    other_cache[trailer_at] ^= 1;
    struct Case {
        const char* what;
        std::string bytes;
        bool named;
    } cases[] = {
        {"no magic at the end", file.substr(0, file.size() - 1), false},
        {"no cache-name block", std::string(file).replace(trailer_at + kyx_contract::CACHE_TAG_OFFSET, 6, "XCACHE"), false},
        {"no zip end record", no_zip_end, false},
        {"shorter than a trailer and a zip end", file.substr(trailer_at - 12), false},
        {"another cache name", other_cache, true},
    };
    // No case may match the good identity, and only "another cache name" produces one that is not
    // empty.
    for (const Case& c : cases) {
        write_file(dir / "other", c.bytes);
        std::string other = identity_of(dir / "other");
        EXPECT_EQ(!other.empty(), c.named) << c.what << ": " << other;
        EXPECT_NE(other, identity) << c.what;
    }
}

TEST(UnpackInc, TheTreeIsTrustedOnlyForThisFileWhileNothingInItChanged) {
    ScratchDir work;
    Members members = {{"lib/A.pm", "package A; 1;\n"}, {"lib/B.pm", "package B; 1;\n"},
                       {"script/main.pl",
                        "# Generated by KYX::Packer version 1.2: runs script/app.pl from this program's archive.\n"},
                       {"script/app.pl", "print 1;\n"}};
    std::string file = packed_file({{"strict.pm", "package strict; 1;\n"}}, real_zip(work, members));

    // Each change, made to a fresh tree, and whether the tree is still trusted.
    struct Case {
        const char* what;
        std::string (*change)(const ScratchDir&);  // returns the identity to check against
        bool trusted;
    } cases[] = {
        {"unchanged", [](const ScratchDir& d) { return identity_of(d / "prog"); }, true},
        {"another file's identity", [](const ScratchDir& d) { return identity_of(d / "prog") + "x"; }, false},
        {"a file grown",
         [](const ScratchDir& d) {
             write_file(d / "inc/lib/A.pm", "package A; 1;\n#\n");
             return identity_of(d / "prog");
         },
         false},
        {"a file of the same size written later",
         [](const ScratchDir& d) {
             // UTIME_OMIT leaves the access time as it is; the modification time becomes one
             // second after the epoch while the size stays the same.
             struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
             utimensat(AT_FDCWD, (d / "inc/lib/B.pm").c_str(), times, 0);
             return identity_of(d / "prog");
         },
         false},
        {"a file removed",
         [](const ScratchDir& d) {
             unlink((d / "inc/.boot/strict.pm").c_str());
             return identity_of(d / "prog");
         },
         false},
        {"a link in a file's place",
         [](const ScratchDir& d) {
             rename((d / "inc/lib/A.pm").c_str(), (d / "A.pm").c_str());
             // The moved file keeps its size and time, so only the link itself shows that
             // something changed.
             EXPECT_EQ(symlink((d / "A.pm").c_str(), (d / "inc/lib/A.pm").c_str()), 0);
             return identity_of(d / "prog");
         },
         false},
        {"no marker",
         [](const ScratchDir& d) {
             unlink((d / "inc/.complete").c_str());
             return identity_of(d / "prog");
         },
         false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // Each case gets a fresh directory, so one case's changes do not carry into the next.
        ASSERT_EQ(unpack_into(dir, file).error, "");
        // unpack_into names the tree "kyx-inc-1 test": name it as a start would.
        std::string marker = read_file(dir / "inc/.complete");
        // Keeps every marker line after the first and puts this file's real identity in place of
        // the first.
        write_file(dir / "inc/.complete", identity_of(dir / "prog") + marker.substr(marker.find('\n')));
        std::string identity = c.change(dir);
        int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        kyx_unpacked_tree tree;
        // Trust holds only when the identity matches the marker and every recorded file still
        // matches the disk.
        EXPECT_EQ(kyx_read_unpacked(fd, identity, &tree), c.trusted) << c.what;
        close(fd);
        if (c.trusted) {
            EXPECT_EQ(tree.main, "script/app.pl");
            // The directory list keeps the marker's order, with the tree root as an empty string.
            EXPECT_EQ(tree.dirs, (std::vector<std::string>{"lib", "", ".boot"}));
        }
    }
}

// A shared library of the archive goes beside the host, where the launcher
// keeps its own files: no such library ever takes one of their names (every
// one of the table's, the host's and the interpreter library's), and one
// of another name still goes there.
TEST(UnpackInc, SharedLibrariesNeverTakeTheLaunchersNames) {
    namespace kc = kyx_contract;
    // Splits a space-separated list and skips the empty words that doubled spaces would produce.
    const auto words = [](const char* list) {
        std::vector<std::string> out;
        std::string text = list;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            if (end > at) out.push_back(text.substr(at, end - at));
        }
        return out;
    };
    // The host's name and the interpreter library, each also in a different letter case, so the
    // refusal must ignore case.
    std::vector<std::string> names = {"prog", "PROG", "libperl.so.5.36", "LibPerl.So.5.36"};
    for (const std::string& w : words(kc::LAUNCHER_NAMES)) names.push_back(w);
    // Each prefix and suffix is tried on a sample stem: a prefix plus "1.tmp", or "prog" plus a
    // suffix.
    for (const std::string& w : words(kc::LAUNCHER_PREFIXES)) names.push_back(w + "1.tmp");
    for (const std::string& w : words(kc::LAUNCHER_SUFFIXES)) names.push_back("prog" + w);
    // The four fixed names give only 4, so this fails if the launcher lists come out empty.
    ASSERT_GT(names.size(), 8u);

    ScratchDir work;
    for (const std::string& name : names) {
        ScratchDir dir;
        const std::string member = "shlib/" + name;
        std::string file = packed_file({}, real_zip(work, {{"lib/A.pm", "package A; 1;\n"}, {member, "planted"}}));
        Unpacked r = unpack_into(dir, file);
        // Each such name is refused as owned by the launcher, and the damage names the full member
        // path.
        EXPECT_EQ(r.damage.kind, kc::damage::MEMBER_OWNED) << name << ": " << r.error;
        EXPECT_EQ(r.damage.subject, member);
        // Nothing is written, not even the tree, and the program file stays byte for byte the
        // same.
        EXPECT_EQ(entries(dir), std::vector<std::string>{}) << name << ": nothing is written";
        EXPECT_EQ(read_file(dir / "prog"), file) << name;
    }

    ScratchDir dir;
    // A library name that is on no list is accepted and written beside the program.
    Unpacked r = unpack_into(dir, packed_file({}, real_zip(work, {{"shlib/libfoo.so.1", "a library"}})));
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.damage) << kyx_damage_text(r.damage);
    EXPECT_EQ(read_file(dir / "libfoo.so.1"), "a library");
}
