// Where the interpreter is linked into the host (Linux), the host is all
// the launcher carries: a start loads no interpreter library.
#include "payload.h"

const kyx_payload_library kyx_payload_libraries[] = {{nullptr, nullptr}};
