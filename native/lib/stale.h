// Leftovers of starts that died: per-process directories whose process is
// gone. Each such directory records its owner (process id and start time),
// so a later process that happens to get the same id is told apart.
#pragma once

// Writes the owner record into a fresh per-process directory.
void kyx_record_owner(int dir_fd);

// Removes every "temp-..." directory in the top directory whose owner is
// gone: its process no longer exists, or its record names an earlier process
// with the same id. A directory still being made (no record yet) by a live
// process is left alone. Links are removed, never followed.
void kyx_sweep_dead_runs(int top_fd);

// Removes name inside dir_fd and everything below it, through handles only.
void kyx_remove_tree_at(int dir_fd, const char* name);
