// Unpacks a packed program into "inc" in its private directory: every zip
// member checked against its CRC, the modules its FILE records carry under
// "inc/.boot", the shared libraries of "shlib/" beside the host, and the
// marker ".complete" that a later start reads to trust the tree. The tree is
// built under a staging name and renamed into place, so a start killed at
// any moment leaves nothing a later start trusts. Everything is written
// through the directory's handle.
#pragma once

#include <string>
#include <vector>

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
// that died are removed first. Empty when done, else a one-line reason:
// "damaged: WHAT" when the file is damaged, otherwise what failed and why.
std::string kyx_unpack_inc(const kyx_unpack_request& request);
