// kyx-digest: prints the SHA-1 digest the launcher would name a cache
// directory after, for each file given (used by the benchmarks).
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "sha1.h"

int main(int argc, char** argv) {
    if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        fprintf(argc < 2 ? stderr : stdout, "usage: %s FILE...\nPrints the SHA-1 digest of each file, like sha1sum.\n",
                argv[0]);
        return argc < 2 ? 2 : 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = kyx_plat_open_read(argv[i]);
        if (fd < 0) {
            fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[i], strerror(kyx_plat_errno()));
            status = 1;
            continue;
        }
        char digest[41];
        kyx_digest_file(fd, digest);
        kyx_plat_close(fd);
        printf("%s  %s\n", digest, argv[i]);
    }
    return status;
}
