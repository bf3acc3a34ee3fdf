// The files the launcher carries, generated at build time.
#pragma once

#include "extract.h"

extern const EmbeddedFile kyx_payload_host;     // written under the launcher's own name
extern const EmbeddedFile kyx_payload_libperl;  // the interpreter library, under its soname
