// How this run of the host goes, decided once before any interpreter runs:
// the host acts on it, and the bootstrap takes it (Internals::KYX::PLAN)
// instead of reading the launcher's variables again.
#pragma once

enum class kyx_start_mode {
    warm,         // the launcher's cache holds the program unpacked: the host runs it at once
    first_start,  // the bootstrap unpacks the program (or runs it the old way)
    options,      // "--kyx-options" comes first: the bootstrap's option mode
    unplanned,    // no complete hand-over from a launcher (a host started on its own):
                  // the bootstrap settles the start by its own rules
};

struct kyx_start_plan {
    kyx_start_mode mode = kyx_start_mode::unplanned;
    // Set unless unplanned: the packed file, $0 as the user called it, the
    // program's arguments and the private directory the launcher checked.
    char* program = nullptr;
    char* name = nullptr;
    char** args = nullptr;
    int argc = 0;
    char* dir = nullptr;
};

// Reads the launcher's hand-over (KYX_INITIALIZED, KYX_PROGNAME, KYX_TEMP
// and its handle, the arguments). A warm start is planned in kyx_host too.
kyx_start_plan kyx_plan_start();

// "warm", "first_start", "options" or "unplanned".
const char* kyx_start_mode_name(kyx_start_mode mode);
