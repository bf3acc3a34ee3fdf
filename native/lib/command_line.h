// Windows command lines: a program receives one string and its C runtime
// cuts it into argv. These procedures write a string that the runtime cuts
// back into exactly the given arguments, and cut one the same way the
// runtime does. They work on UTF-8 bytes: every character with a meaning
// here is ASCII.
#pragma once

// The command line for argv (nullptr-ended): a heap string, or nullptr when
// memory runs out or argv[0] holds a double quote (a program name cannot).
char* kyx_command_line(char* const argv[]);

// Cuts a command line into arguments as the C runtime does: argv[0] by the
// program-name rule (quotes group, backslashes are plain), the rest by the
// argument rules. A heap array of heap strings, nullptr-ended; *argc gets the
// count. nullptr when memory runs out.
char** kyx_split_command_line(const char* line, int* argc);
