#include "start_plan.h"

#include <cstring>

#include "env_store.h"
#include "launch_env.h"
#include "main_program.h"
#include "platform.h"
#include "profile.h"
#include "prog_path.h"
#include "temp_dir.h"

const char* kyx_start_mode_name(kyx_start_mode mode) {
    switch (mode) {
        case kyx_start_mode::warm: return "warm";
        case kyx_start_mode::first_start: return "first_start";
        case kyx_start_mode::options: return "options";
        case kyx_start_mode::unplanned: break;
    }
    return "unplanned";
}

// The launcher's hand-over is complete: the environment it prepared, its
// directory handle, the program's path and the exact arguments. Anything
// less (a host started on its own, variables set by hand) is the
// bootstrap's to settle.
kyx_start_plan kyx_plan_start() {
    kyx_start_plan plan;
    const char* initialized = kyx_getenv("KYX_INITIALIZED");
    const char* temp = kyx_getenv("KYX_TEMP");
    const char* progname = kyx_getenv("KYX_PROGNAME");
    if (!initialized || strcmp(initialized, "1") != 0 || !temp || !*temp || strchr(temp, '\n') || !progname)
        return plan;
    // A path with a directory part, by the platform's separators ("\\" too on Windows).
    bool bare_name = kyx_basename(const_cast<char*>(progname)) == progname;
    if (bare_name || strchr(progname, '\n') || strstr(progname, temp)) return plan;
    int dir_fd = kyx_handed_dir();
    if (dir_fd < 0) return plan;
    int count = 0;
    char** args = kyx_handed_args(&count);
    if (!args) return plan;
    // Here "/proc/self/fd/N"; on Windows the directory's full path in UTF-8.
    char dir_path[4096];
    if (kyx_plat_fd_path(dir_fd, nullptr, dir_path, sizeof dir_path) != 0) return plan;
    plan.program = kyx_strdup(progname);
    plan.dir = kyx_strdup(temp);
    if (!plan.program || !plan.dir) return kyx_start_plan();
    plan.name = args[0];
    plan.args = args + 1;
    plan.argc = count - 1;
    if (plan.argc > 0 && !strcmp(plan.args[0], "--kyx-options"))
        plan.mode = kyx_start_mode::options;
    else if (kyx_plan_main(progname, dir_fd, dir_path, plan.name, plan.args, plan.argc) == kyx_main_plan::planned)
        plan.mode = kyx_start_mode::warm;
    else
        plan.mode = kyx_start_mode::first_start;
    return plan;
}
