// The environment store: lookups and edits of the process environment array
// that the native stages use instead of the C library's getenv/setenv, so that
// spawned children and the embedded interpreter see exactly these entries.
// Names end at their first "=" and compare without regard to ASCII case.
#pragma once

// Address of the value of the first entry named name (inside the entry
// itself) and, when slot is given, that entry's index; nullptr when none.
char* kyx_findenv(const char* name, int* slot);
// The value, or nullptr when the variable is not set ("" when set empty).
char* kyx_getenv(const char* name);
// Sets name to value; one leading "=" of value is dropped. 0, or -1 when
// memory runs out (the environment is then unchanged).
int kyx_setenv(const char* name, const char* value);
// Removes every entry named name.
void kyx_unsetenv(const char* name);
