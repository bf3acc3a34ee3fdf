// Where the host loads the interpreter as a library of its own (Windows),
// the launcher carries it too, to be written beside the host.
#include "payload.h"

extern const EmbeddedFile kyx_payload_libperl;  // under its own name

const kyx_payload_library kyx_payload_libraries[] = {{&kyx_payload_libperl, "interpreter library"}, {nullptr, nullptr}};
