// kyx-digest: prints the SHA-1 digest the launcher would name a cache
// directory after, for each file given (used by the benchmarks); with
// --carried, the check (CRC-32) the build records for a file the launcher
// carries; with --deflate IN OUT, the deflate stream of IN that the build puts
// in the launcher's image in its place.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launch_env.h"
#include "platform.h"
#include "sha1.h"

// The whole file in a heap block; nullptr when it cannot be read.
static unsigned char* slurp(int fd, size_t* size) {
    size_t cap = 1 << 20, n = 0;
    unsigned char* buf = static_cast<unsigned char*>(malloc(cap));
    for (long got; buf && (got = kyx_plat_read(fd, buf + n, cap - n)) > 0;) {
        n += static_cast<size_t>(got);
        if (n == cap) buf = static_cast<unsigned char*>(realloc(buf, cap *= 2));
    }
    *size = n;
    return buf;
}

// Writes the carried file in as the launcher's image holds it: one raw
// deflate stream at the best ratio (inflated once per cache; the digest the
// build records checks the result, so the stream carries no check of its own).
static int deflate_file(const char* program, const char* in, const char* out) {
    int fd = kyx_plat_open_read(in);
    size_t size = 0;
    unsigned char* bytes = fd >= 0 ? slurp(fd, &size) : nullptr;
    z_stream z = {};
    bool ok = bytes && deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    size_t bound = ok ? deflateBound(&z, size) : 0;
    unsigned char* packed = ok ? static_cast<unsigned char*>(malloc(bound)) : nullptr;
    if (packed) {
        z.next_in = bytes;
        z.avail_in = static_cast<uInt>(size);
        z.next_out = packed;
        z.avail_out = static_cast<uInt>(bound);
        ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
        deflateEnd(&z);
    }
    FILE* f = ok && packed ? fopen(out, "wb") : nullptr;
    if (!f || fwrite(packed, 1, z.total_out, f) != z.total_out || fclose(f) != 0) {
        fprintf(stderr, "%s: cannot deflate %s into %s\n", program, in, out);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && !strcmp(argv[1], "--deflate")) return deflate_file(argv[0], argv[2], argv[3]);
    bool carried = argc > 1 && !strcmp(argv[1], "--carried");
    int first = carried ? 2 : 1;
    if (argc <= first || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        fprintf(argc <= first ? stderr : stdout,
                "usage: %s [--carried] FILE...\n       %s --deflate IN OUT\n"
                "Prints the SHA-1 digest of each file, like sha1sum; with --carried,\n"
                "the CRC-32 of a file the launcher carries (settings slots read as spaces), alone.\n"
                "--deflate writes IN as the launcher carries it: one raw deflate stream.\n",
                argv[0], argv[0]);
        return argc <= first ? 2 : 0;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        int fd = kyx_plat_open_read(argv[i]);
        if (fd < 0) {
            fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[i], strerror(kyx_plat_errno()));
            status = 1;
            continue;
        }
        char digest[41];
        if (carried) {
            size_t size = 0;
            unsigned char* bytes = slurp(fd, &size);
            if (!bytes) {
                fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
                return 1;
            }
            kyx_settings_masked_digest(bytes, size, digest);
            printf("%s\n", digest);
        } else {
            kyx_digest_file(fd, digest);
            printf("%s  %s\n", digest, argv[i]);
        }
        kyx_plat_close(fd);
    }
    return status;
}
