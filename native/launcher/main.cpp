// The launcher: writes the interpreter host it carries (and, where the host
// needs it beside it, the interpreter library) into the run's private
// temporary directory, hands its arguments
// over through the environment, runs the host and ends with its status.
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
#include "stale.h"
#include "temp_dir.h"

// Removes a clean-mode directory through the top directory's handle.
static void clean_up(const kyx_private_dir& dir) {
    if (!kyx_env_clean()) return;
    if (dir.hold_fd >= 0) kyx_plat_close(dir.hold_fd);
    if (dir.top_fd < 0) {
        kyx_cleanup(dir.path);
        return;
    }
    kyx_plat_close(dir.fd);
    kyx_remove_tree_at(dir.top_fd, kyx_basename(dir.path));
}

static void find_carried(kyx_carried* carried, int count) {
    int self_fd = kyx_plat_open_self();
    for (int i = 0; i < count; ++i)
        if (!carried[i].data && self_fd >= 0) carried[i].data = kyx_carried_bytes(self_fd, carried[i].file);
    if (self_fd >= 0) kyx_plat_close(self_fd);
}

// The host under host_name, then the libraries this system's host needs
// beside it; returns how many.
static const int carried_max = 4;
static int list_carried(const char* host_name, kyx_carried* carried) {
    int count = 0;
    carried[count++] = {host_name, "interpreter host", &kyx_payload_host, nullptr};
    for (const kyx_payload_library* lib = kyx_payload_libraries; lib->file && count < carried_max; ++lib)
        carried[count++] = {lib->file->name, lib->what, lib->file, nullptr};
    return count;
}

int main(int argc, char** argv) {
    kyx_plat_main_args(&argc, &argv);
    if (argc < 1 || !argv[0]) {
        fprintf(stderr, "kyx launcher: started without a program name - aborting.\n");
        return 2;
    }
    kyx_init_env();

    kyx_text why = {{0}, 0};
    kyx_private_dir dir = kyx_open_private_dir(argv, &why);
    if (!dir.path) {
        fprintf(stderr, "%s: %s.\n", argv[0], why.len ? why.buf : "out of memory");
        return 2;
    }

    // The program's own path: KYX_PROGNAME, set while the directory was chosen
    // (or now, for a preset directory).
    const char* self = kyx_getenv("KYX_PROGNAME");
    if (!self) {
        const char* path = kyx_getenv("PATH");
        self = kyx_findprog(argv[0], path ? kyx_strdup(path) : nullptr);
    }
    char* self_copy = kyx_strdup(self);
    const char* host_name = kyx_basename(self_copy);
    kyx_carried carried[carried_max];
    const int count = list_carried(host_name, carried);
    // The carried bytes are inflated from the file only when a copy is due;
    // a clean-mode copy goes with the run and need not reach the disk.
    const bool durable = !kyx_env_clean();
    const bool intact = kyx_carried_all_intact(dir.fd, carried, count);
    if (!intact) find_carried(carried, count);
    if (!intact && kyx_install_carried(argv[0], self, dir.fd, dir.path, carried, count, false, durable) != 0) return 2;

    kyx_hand_over_args(argc, argv);
    kyx_setenv("KYX_SPAWNED", "1");

    // The host is run through the checked handle, never through the path.
    const size_t host_size = kyx_current_profile().path_buffer;
    char* host = static_cast<char*>(kyx_alloc(host_size));
    if (!host || kyx_plat_fd_path(dir.fd, host_name, host, host_size) != 0) {
        fprintf(stderr, "%s: the path of the interpreter host in %s is too long.\n", argv[0], dir.path);
        return 2;
    }
    int status = kyx_plat_spawn_wait(host, argv);
    if (status < 0) {
        // A cached copy that cannot be run (damaged since it was checked, or
        // by a way the marker cannot see) is written once more.
        find_carried(carried, count);
        if (kyx_install_carried(argv[0], self, dir.fd, dir.path, carried, count, true, durable) != 0) return 2;
        status = kyx_plat_spawn_wait(host, argv);
    }
    if (status < 0)
        fprintf(stderr, "%s: the interpreter host %s/%s could not be started - %s.\n", argv[0], dir.path, host_name,
                kyx_plat_strerror(kyx_plat_errno()));

    clean_up(dir);
    kyx_plat_end_as_child();
    return status < 0 ? 255 : status;
}
