// The interpreter host: embeds the Perl library, runs the bootstrap script
// it carries with the user's arguments and returns the interpreter's status.
// When the bootstrap hands over a program (Internals::KYX::MAIN), a second,
// fresh interpreter runs it as its main program, as "perl program" would. A
// warm start, whose program the launcher's cache holds unpacked already,
// needs no bootstrap: that interpreter is the only one. Which start this is
// is planned once, before either (start_plan.h).
#include <EXTERN.h>
#include <perl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cleanup.h"
#include "env_store.h"
#include "host_state.h"
#include "launch_env.h"
#include "platform.h"
#include "profile.h"
#include "start_plan.h"
#include "temp_dir.h"

extern "C" const char kyx_bootstrap_text[];  // generated from the bootstrap script

#ifdef PERL_IMPLICIT_SYS
// Here (Windows) the interpreter's allocator belongs to an interpreter, and
// there is none before perl_alloc or after perl_free; the interpreter never
// resizes or frees the environment's entries itself.
static void* host_alloc(size_t size) { return malloc(size); }
static void* host_resize(void* block, size_t size) { return realloc(block, size); }
static void host_release(void* block) { free(block); }
#else
static void* host_alloc(size_t size) { return safesysmalloc(size); }
static void* host_resize(void* block, size_t size) { return safesysrealloc(block, size); }
static void host_release(void* block) { safesysfree(block); }
#endif

// Memory comes from the interpreter's allocator, whose environment handling
// may resize or free what the store made; the host's path buffers are the
// short ones (260 bytes) it has always had.
static const kyx_profile host_profile = {host_alloc, host_resize, host_release, 260};

typedef void (*xs_init_fn)(PerlInterpreter*);

// How hash order is perturbed (PERL_PERTURB_KEYS) and the state it starts
// from (PERL_HASH_SEED): perl settles them in the process's first
// interpreter only. The program's interpreter, second on a first start,
// starts from the same as the first, as under perl.
struct hash_order {
    bool known = false;
    U8 perturb = 0;
    UV bits = 0;
};
static hash_order first_hash_order;

static void share_hash_order(PerlInterpreter* my_perl) {
    if (!first_hash_order.known) {
        first_hash_order = {true, PL_hash_rand_bits_enabled, PL_hash_rand_bits};
    } else {
        PL_hash_rand_bits_enabled = first_hash_order.perturb;
        PL_hash_rand_bits = first_hash_order.bits;
    }
}

// One interpreter from allocation to release. The bootstrap's status is
// that of its run (END blocks cannot change it); the program's is what
// perl_destruct returns, as for perl itself, so END blocks that set $?
// are heard.
static int run_interpreter(int argc, char** argv, xs_init_fn init, bool status_from_destruct) {
    PerlInterpreter* my_perl = perl_alloc();
    if (!my_perl) return 1;
    perl_construct(my_perl);
    share_hash_order(my_perl);
    PL_perl_destruct_level = 0;  // keeps the environment the bootstrap left
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;  // END blocks run in perl_destruct
    PL_exit_flags |= PERL_EXIT_EXPECTED;

    int status = perl_parse(my_perl, init, argc, argv, nullptr);
    if (status == 0) status = perl_run(my_perl);
    int destructed = perl_destruct(my_perl);
    perl_free(my_perl);
    return status_from_destruct ? destructed : status;
}

// That handle serves this process only: the program's children must not
// inherit it.
static void keep_temp_handle_private() {
    int fd = kyx_handed_temp_fd();
    if (fd >= 0) kyx_plat_keep_private(fd);
}

// What the bootstrap does with the launch variables before the program
// runs: the start is done, the arguments are taken, nothing is reused. The
// host does it too, for the program's interpreter: a warm start has no
// bootstrap, and where each interpreter keeps an environment of its own
// (Windows) the bootstrap's changes end with it. There the interpreter reads
// the process's environment, which gets these changes too; should that fail,
// the program merely sees the launcher's variables.
static void settle_launch_variables() {
    kyx_setenv("KYX_INITIALIZED", "2");
    kyx_drop_handed_args();
    kyx_unsetenv("KYX_APP_REUSE");
    kyx_plat_export_environ();
}

int main(int argc, char** argv, char** env) {
    PERL_SYS_INIT3(&argc, &argv, &env);
    kyx_use_profile(&host_profile);
    keep_temp_handle_private();

    // argv[0], "-e", the script, "--", then the user's arguments.
    char** args = static_cast<char**>(host_alloc((argc + 4) * sizeof(char*)));
    args[0] = argv[0];
    args[1] = const_cast<char*>("-e");
    args[2] = const_cast<char*>(kyx_bootstrap_text);
    args[3] = const_cast<char*>("--");
    for (int i = 1; i < argc; ++i) args[i + 3] = argv[i];
    args[argc + 3] = nullptr;
    kyx_host.argv = args;
    kyx_host.leading = 4;

    kyx_host.plan = kyx_plan_start();

    int status = 1;
    if (!PL_do_undump && kyx_host.plan.mode != kyx_start_mode::warm)
        status = run_interpreter(argc + 3, args, kyx_xs_init, false);

    // A first start hands over once the bootstrap has unpacked the program.
    if (kyx_host.main_program) {
        settle_launch_variables();
        // argv[0], the taint switch its #! line asks for, "--", the program,
        // then its arguments.
        int n = kyx_host.main_argc + (kyx_host.main_taint ? 4 : 3);
        char** main_args = static_cast<char**>(host_alloc((n + 1) * sizeof(char*)));
        int at = 0;
        main_args[at++] = argv[0];
        if (kyx_host.main_taint) main_args[at++] = const_cast<char*>(kyx_host.main_taint);
        main_args[at++] = const_cast<char*>("--");
        main_args[at++] = kyx_host.main_program;
        for (int i = 0; i < kyx_host.main_argc; ++i) main_args[at++] = kyx_host.main_args[i];
        main_args[n] = nullptr;
        status = run_interpreter(n, main_args, kyx_xs_init_main, true);
    }

    // Without a launcher waiting for us, the clean-up is ours.
    if (!kyx_getenv("KYX_SPAWNED")) {
        const char* dir = kyx_host.temp_dir ? kyx_host.temp_dir : kyx_getenv("KYX_TEMP");
        if (dir) kyx_cleanup(dir);
    }

    PERL_SYS_TERM();
    return status;
}
