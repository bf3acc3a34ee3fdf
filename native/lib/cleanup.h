// Removal of a clean-mode private temporary directory. Best effort and
// silent: what cannot be removed stays.
#pragma once

// Removes dir and everything below it, but only in clean mode and only when
// dir's parent is a top directory (its last component begins with "kyx-").
void kyx_cleanup(const char* dir);

// Removes the tree unconditionally. Symbolic links are removed, never followed.
void kyx_rmtmpdir(const char* dir);
