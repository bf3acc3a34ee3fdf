// Files the launcher carries in its own image and writes into the private
// temporary directory before it starts the host.
#pragma once

#include <cstdint>

struct kyx_chunk {
    const unsigned char* data;
    uint32_t size;
};

// A carried file: its target name (nullptr when decided at run time), its
// size and its content as ordered chunks of at most 30000 bytes.
struct EmbeddedFile {
    const char* name;
    uint32_t size;
    uint32_t chunk_count;
    const kyx_chunk* chunks;
};

enum class kyx_extract_outcome { opened, skipped, failed };

struct kyx_extraction {
    kyx_extract_outcome outcome;
    char* target;   // dir + "/" + name, always
    char* staging;  // the new file being written when opened
    int fd;         // open for writing when opened
};

// Prepares writing dir/name: skipped when a regular file of that size is
// already there (the content is not compared); otherwise a new staging file
// beside the target is opened for writing, so that nobody ever sees a
// half-written target. Failed: the message has been written to standard
// error with program as its prefix.
kyx_extraction kyx_extract_open(const char* program, const char* dir, const char* name, uint32_t size);

// Writes every chunk of file into an opened extraction, makes it executable
// (0755) and moves it into place. 0, or -1 after writing the message.
int kyx_extract_write(const char* program, kyx_extraction* x, const EmbeddedFile* file);

// Both steps for one carried file: 0 when it is in place, -1 on failure.
int kyx_extract(const char* program, const char* dir, const char* name, const EmbeddedFile* file);
