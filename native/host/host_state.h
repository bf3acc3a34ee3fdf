// State the host's main sequence shares with its built-in function.
#pragma once

struct kyx_host_state {
    char** argv;       // the interpreter argument vector
    int leading;       // entries the host put in front of the user's arguments
    char* temp_dir;    // the private temporary directory chosen by BOOT, or nullptr
};

extern kyx_host_state kyx_host;

// The extension-registration callback handed to perl_parse.
struct interpreter;
void kyx_xs_init(interpreter* my_perl);
