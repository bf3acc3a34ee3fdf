// kyx-digest: prints the SHA-1 digest the launcher would name a cache
// directory after, for each file given (used by the benchmarks); with
// --carried, the check (CRC-32) the build records for a file the launcher
// carries.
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

int main(int argc, char** argv) {
    bool carried = argc > 1 && !strcmp(argv[1], "--carried");
    int first = carried ? 2 : 1;
    if (argc <= first || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        fprintf(argc <= first ? stderr : stdout,
                "usage: %s [--carried] FILE...\nPrints the SHA-1 digest of each file, like sha1sum; with --carried,\n"
                "the CRC-32 of a file the launcher carries (settings slots read as spaces), alone.\n",
                argv[0]);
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
