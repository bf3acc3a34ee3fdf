// The files the launcher carries: each one generated at build time, and the
// list of them for this system (payload_linked.cpp, payload_dll.cpp).
#pragma once

#include "extract.h"

// The interpreter host, written under the launcher's own name.
extern const EmbeddedFile kyx_payload_host;

// What the host needs beside it in the private directory, each file under
// its own name, up to a row whose file is nullptr.
struct kyx_payload_library {
    const EmbeddedFile* file;
    const char* what;  // for messages
};
extern const kyx_payload_library kyx_payload_libraries[];
