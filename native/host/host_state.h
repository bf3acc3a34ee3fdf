// State the host's main sequence shares with its built-in functions.
#pragma once

#include "start_plan.h"

struct kyx_host_state {
    char** argv;       // the interpreter argument vector
    int leading;       // entries the host put in front of the user's arguments
    char* temp_dir;    // the private temporary directory chosen by BOOT, or nullptr
    // The program's interpreter, planned by a warm start or by MAIN: the
    // program it runs as its main program, the unpacked tree it comes from,
    // the start-up code compiled in front of it, its arguments.
    char* main_program;
    char* main_inc;
    char* main_preamble;
    char** main_args;
    int main_argc;
    const char* main_taint;  // "-T" or "-t" when the program's #! line asks for taint checks, or nullptr
    // The packed file and its private directory, where the program's
    // interpreter unpacks the members that wait for their first use.
    char* main_packed;
    char* main_dir;
    kyx_start_plan plan;     // made once by main, before any interpreter
};

extern kyx_host_state kyx_host;

// $^X in both interpreters: the name of the interpreter's own program.
#ifdef _WIN32
inline constexpr char kyx_interpreter_name[] = "perl.exe";
#else
inline constexpr char kyx_interpreter_name[] = "perl";
#endif

// The extension-registration callbacks handed to perl_parse: the
// bootstrap's interpreter, and the program's.
struct interpreter;
void kyx_xs_init(interpreter* my_perl);
void kyx_xs_init_main(interpreter* my_perl);
