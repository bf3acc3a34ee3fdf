// The launcher: writes the interpreter host and the interpreter library it
// carries into the run's private temporary directory, hands its arguments
// over through the environment, runs the host and ends with its status.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cleanup.h"
#include "env_store.h"
#include "extract.h"
#include "launch_env.h"
#include "payload.h"
#include "platform.h"
#include "prog_path.h"
#include "profile.h"
#include "temp_dir.h"

static void report_dir_failure(const char* program, const char* dir, int error) {
    fprintf(stderr, "%s: creation of private temporary subdirectory %s failed - aborting with errno %i.\n", program,
            dir, error);
}

// KYX_ARGC and KYX_ARGV_<i> carry the exact arguments to the bootstrap.
static void hand_over(int argc, char** argv) {
    char name[32];
    snprintf(name, sizeof name, "%i", argc);
    kyx_setenv("KYX_ARGC", name);
    for (int i = 0; i < argc; ++i) {
        snprintf(name, sizeof name, "KYX_ARGV_%i", i);
        kyx_unsetenv(name);
        // The store drops one leading "=" from every value; an extra one in
        // front keeps an argument such as "=x" whole.
        if (argv[i][0] == '=') {
            size_t n = strlen(argv[i]);
            char* value = static_cast<char*>(kyx_alloc(n + 2));
            if (!value) continue;
            value[0] = '=';
            memcpy(value + 1, argv[i], n + 1);
            kyx_setenv(name, value);
        } else {
            kyx_setenv(name, argv[i]);
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 1 || !argv[0]) {
        fprintf(stderr, "kyx launcher: started without a program name - aborting.\n");
        return 2;
    }
    kyx_init_env();

    char* dir = kyx_mktmpdir(argv);
    if (!dir) {
        report_dir_failure(argv[0], "kyx-USER (no usable base among KYX_TMPDIR, TMPDIR, TEMPDIR, TEMP, TMP, /tmp, .)",
                           EACCES);
        return 2;
    }
    if (kyx_plat_mkdir(dir) != 0 && kyx_plat_errno() != EEXIST) {
        report_dir_failure(argv[0], dir, kyx_plat_errno());
        return 2;
    }

    const char* path = kyx_getenv("PATH");
    char* self = kyx_findprog(argv[0], path ? kyx_strdup(path) : nullptr);
    const char* host_name = kyx_basename(self);
    if (kyx_extract(argv[0], dir, host_name, &kyx_payload_host) != 0) return 2;
    if (kyx_extract(argv[0], dir, kyx_payload_libperl.name, &kyx_payload_libperl) != 0) return 2;

    hand_over(argc, argv);
    kyx_setenv("KYX_SPAWNED", "1");

    size_t len = strlen(dir) + strlen(host_name) + 2;
    char* host = static_cast<char*>(kyx_alloc(len));
    if (!host) return 2;
    snprintf(host, len, "%s/%s", dir, host_name);
    int status = kyx_plat_spawn_wait(host, argv);
    if (status < 0)
        fprintf(stderr, "%s: the interpreter host %s could not be started - errno %i.\n", argv[0], host,
                kyx_plat_errno());

    kyx_cleanup(dir);
    return status < 0 ? 255 : status;
}
