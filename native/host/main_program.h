// The program's own interpreter: once a packed program's archive is unpacked
// into "inc", whole and of this very file, the host runs the unpacked script
// as the main program of a fresh interpreter, as "perl script" would.
#pragma once

enum class kyx_main_plan {
    not_unpacked,  // no marker naming this file's archive, or a file changed since
    no_script,     // unpacked, but the archive's runner is not our packer's: it runs the old way
    planned,       // kyx_host holds the program, its start-up code and its arguments
};

// Plans the run of the packed program (the file progname) from "inc" of the
// private directory dir_fd, reached by Perl as dir_path. argv0 becomes $0;
// args (count entries) become @ARGV.
kyx_main_plan kyx_plan_main(const char* progname, int dir_fd, const char* dir_path, const char* argv0,
                            char* const* args, int count);
