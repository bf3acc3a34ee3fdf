// Program location and path helpers. The path separator is "/", the PATH
// list separator ":".
#pragma once

// Full path of the running program: the platform's answer, else name itself
// when it contains "/", else the first executable name found along path_copy
// (a writable copy of PATH, cut up by the search; may be nullptr), else name.
// The result is a new heap copy or name itself; KYX_PROGNAME is set to it.
char* kyx_findprog(char* name, char* path_copy);

// The rule kyx_findprog falls back on without the platform's answer, and
// the one KYX::SetupProgname applies in Perl: name itself when it contains
// "/", else the first executable name found along path_copy (skipping the
// entry skip, may be nullptr), else name.
char* kyx_program_from_name(char* name, char* path_copy, const char* skip);

// The PATH search of kyx_findprog: empty entries stand for ".", an entry
// equal to skip (the private temporary directory) is passed over, trailing
// "/" are removed, and a candidate longer than the profile's path limit ends
// the search. A heap copy of the first executable regular file, or nullptr.
char* kyx_search_path(const char* name, char* path_copy, const char* skip);

// Pointer just after the last "/" of path (path itself when there is none).
char* kyx_basename(char* path);

// Directory part of path in a static buffer overwritten by each call: "."
// for no path, an empty one or one without a directory part, "/" for a name
// directly under the root; nullptr when the part does not fit the buffer.
char* kyx_dirname(const char* path);
