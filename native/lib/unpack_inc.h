// Unpacks a packed program into "inc" in its private directory: every zip
// member checked against its CRC (those the archive's list says wait for
// their first use are left for kyx_unpack_on_demand), the modules its FILE records carry under
// "inc/.boot", the shared libraries of "shlib/" beside the host, and the
// marker ".complete" that a later start reads to trust the tree. The tree is
// built under a staging name and renamed into place, so a start killed at
// any moment leaves nothing a later start trusts. Everything is written
// through the directory's handle.
#pragma once

#include <string>
#include <vector>

#include "damage.h"

struct kyx_unpack_request {
    const char* program;   // the packed file
    int dir_fd;            // the private directory, checked by the caller
    const char* dir_path;  // its path, for messages
    const char* identity;  // the marker's first line: what names this file's archive
    // The interpreter's version, architecture name and shared-library
    // extension: library directories and native extensions are found by them.
    const char* version;
    const char* archname;
    const char* dlext;
    // The interpreter library's file name beside the host: a shared library
    // of the archive never takes its place, nor the host's (the program's
    // name) or any other the launcher keeps.
    const char* library;
    // Gets a line for each shared library put beside the host (for the
    // progress output); may be nullptr.
    std::vector<std::string>* report;
};

// The marker's text: its first line is the identity; then "main MEMBER" (the
// script the packer's generated runner runs), "inc DIR" for each library
// directory in @INC order, and "file SIZE MTIME NAME" for each file, so a
// start can tell that none was changed since.
//
// Unpacks afresh, replacing any "inc" there. The caller holds the
// directory's lock when other starts may share it; staging trees of starts
// that died are removed first. Done when neither is told: the damage found
// in the file, or else what failed and why (one line).
struct kyx_unpack_result {
    kyx_damage damage;
    std::string error;
};
kyx_unpack_result kyx_unpack_inc(const kyx_unpack_request& request);

// Unpacks on demand the member that "require FILE" (or "do FILE") asks for:
// the first of the tree's library directories, in @INC order, where the
// archive holds FILE as a member that waits for its first use. It is
// written with the members the archive's list says come with it (they
// first), each staged and renamed, and added to the marker, under the
// directory's lock, so that concurrent starts and a start killed at any
// moment leave only whole files. path gets the member's path below the
// private directory ("inc/lib/Foo.pm"); it stays empty when no member waits
// for that name or the tree is not this file's (r.identity). Unlike
// kyx_unpack_inc it takes the lock itself.
kyx_unpack_result kyx_unpack_on_demand(const kyx_unpack_request& r, const std::string& file, std::string* path);

// What identifies a packed file's archive, read from its end only (no digest
// of the whole file): its size, its trailer and the zip's end-of-directory
// record. The marker's first line; empty when the file (open as fd) has no
// trailer with a cache name or no zip before it.
std::string kyx_archive_identity(int fd);

// What the marker in "inc" of the private directory dir_fd says, when it
// names identity and every file it lists is there as it was written (a
// regular file of the same size and time). A changed or missing file makes
// the next start unpack afresh.
struct kyx_unpacked_tree {
    std::string main;               // the script to run; empty for a runner of another kind
    std::vector<std::string> dirs;  // the library directories, in @INC order
};
bool kyx_read_unpacked(int dir_fd, const std::string& identity, kyx_unpacked_tree* tree);
