// The names the launcher keeps for itself in a private directory: the
// host and the interpreter library it writes there, and its own files (the
// contract table's lists). Nothing unpacked beside them may take one.
#pragma once

#include <string>

// Whether a file called name beside the host would take the place of one of
// the launcher's: the host's (host_name, the program's own name), the
// interpreter library's (library_name), or one of the table. Letter case
// is ignored, as some file systems ignore it.
bool kyx_launcher_owns(const std::string& name, const std::string& host_name, const std::string& library_name);
