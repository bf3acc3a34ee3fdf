// Files the launcher carries in its own image and writes into the private
// temporary directory before it starts the host. A carried file is trusted
// in the cache only while its completion marker matches it; it is written
// under a unique staging name, checked against the digest the build
// recorded, and renamed into place, so nothing partial is ever used.
#pragma once

#include <cstdint>

// A carried file: its target name (nullptr when decided at run time), its
// size, the CRC-32 of its content (8 hex digits, settings slots read as
// spaces) as the build wrote it down, the section of the launcher's own
// file that holds it as one raw deflate stream, and that stream's size.
struct EmbeddedFile {
    const char* name;
    uint32_t size;
    const char* digest;
    const char* section;
    uint32_t stored_size;
};

struct kyx_carried {
    const char* name;           // the file name in the private directory
    const char* what;           // what it is, for messages
    const EmbeddedFile* file;
    const unsigned char* data;  // its bytes, size long; nullptr when they could not be found
};

// Whether name in dir_fd is a complete extraction of file: a regular file of
// its size with mode 0755, whose marker records this build's digest and the
// file's size, inode and modification time.
bool kyx_carried_intact(int dir_fd, const char* name, const EmbeddedFile* file);

bool kyx_carried_all_intact(int dir_fd, const kyx_carried* files, int count);

// The bytes of file, inflated from its section of the launcher's own file
// self_fd, with the settings slots filled as the launcher's own are (the
// packer fills the launcher's; the host's are deflated out of its reach).
// A heap block of file->size bytes; nullptr when the section is missing,
// the file is cut short or the stream does not inflate to that size.
const unsigned char* kyx_carried_bytes(int self_fd, const EmbeddedFile* file);

// Inflates stored_size bytes of raw deflate stream into a heap block of exactly
// file->size bytes with the settings slots filled; nullptr when it does not.
unsigned char* kyx_inflate_carried(const unsigned char* stored, const EmbeddedFile* file);

// Puts every carried file in place in dir_fd (dir_path names it in
// messages). Files that are intact stay unless force is set. Durable copies
// (a cache that outlives the run) reach the disk before they are renamed
// into place and get their markers; their writers take turns through a lock
// on the directory, and a writer removes the staging files of writers that
// died. Copies in a directory of this run alone (clean mode) need none of
// that. 0, or 2 after one line on standard error prefixed with program (a
// write failed, or the copy in self, the program's own file, does not match
// its digest).
int kyx_install_carried(const char* program, const char* self, int dir_fd, const char* dir_path, const kyx_carried* files,
                        int count, bool force, bool durable);

// The marker's name for a carried file name, into out.
void kyx_marker_name(const char* name, char* out, unsigned long size);
