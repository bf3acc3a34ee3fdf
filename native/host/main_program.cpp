#include "main_program.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host_state.h"
#include "platform.h"
#include "profile.h"
#include "unpack_inc.h"

namespace {

// A Perl double-quoted string with every byte but a few plain ones written
// as an escape: any path reads back byte for byte.
std::string perl_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     strchr("_/.,:+=-", c) != nullptr;
        if (plain && c) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            snprintf(buf, sizeof buf, "\\x{%x}", c);
            out += buf;
        }
    }
    return out + "\"";
}

bool is_dir_at(int dir_fd, const char* name) {
    int fd = kyx_plat_open_dir_at(dir_fd, name);
    if (fd < 0) return false;
    kyx_plat_close(fd);
    return true;
}

char* heap_copy(const std::string& text) {
    char* copy = static_cast<char*>(kyx_alloc(text.size() + 1));
    if (copy) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The start-up code compiled in front of the program's first line: $0 and
// $^X as under perl, @INC only the unpacked directories and, last, the hook
// that names a module that was not packed (KYX::not_packed, the loader of
// the archive runtime KYX::AUTOLOAD and KYX::unpacked_inc are native: see
// perlxsi.cpp).
std::string preamble(const std::string& inc, const kyx_unpacked_tree& tree, const std::string& argv0,
                     bool carries_pod) {
    std::string text = "BEGIN { Internals::KYX::NAME_PROGRAM(" + perl_string(argv0) + "); $^X = " + perl_string(kyx_interpreter_name) + "; @INC = (";
    for (const std::string& dir : tree.dirs) text += perl_string(dir.empty() ? inc : inc + "/" + dir) + ", ";
    text += "\\&KYX::not_packed) } ";
    // Programs that read the library's pod files by path (splain,
    // diagnostics) find the carried copies through %Config's library
    // directory; Config's hash is read-only, so its store is set directly.
    if (carries_pod)
        text += "BEGIN { require Config; my $c = tied %Config::Config; $c->{privlibexp} = $c->{privlib} = " +
                perl_string(inc + "/lib") + " } ";
    // Messages and __FILE__ name the program as the user called it.
    // A name with a '"' cannot be quoted there; unquoted it ends at white space.
    if (argv0.find_first_of("\n\r") == std::string::npos) {
        if (argv0.find('"') == std::string::npos) text += "\n#line 0 \"" + argv0 + "\"\n";
        else if (argv0.find_first_of(" \t\f\v") == std::string::npos) text += "\n#line 0 " + argv0 + "\n";
    }
    return text;
}

// The taint switch (-T or -t) among the switches of a perl #! line, which
// perl takes there only when the command line has it too, as the system
// gives it to a script started by its name.
const char* taint_switch(int dir_fd, const std::string& script) {
    int fd = kyx_plat_open_read_at(dir_fd, script.c_str());
    if (fd < 0) return nullptr;
    char line[512];
    long n = kyx_plat_read(fd, line, sizeof line);
    kyx_plat_close(fd);
    if (n < 2 || line[0] != '#' || line[1] != '!') return nullptr;
    std::string first(line, static_cast<size_t>(n));
    first = first.substr(0, first.find('\n'));
    size_t interpreter_end = first.find_first_of(" \t", 2);
    if (interpreter_end == std::string::npos || first.substr(2, interpreter_end - 2).find("perl") == std::string::npos)
        return nullptr;
    for (size_t at = interpreter_end; at < first.size();) {
        at = first.find_first_not_of(" \t\r", at);
        if (at == std::string::npos || first[at] != '-') return nullptr;
        size_t letter = first.find_first_not_of("acnpsUwWX", at + 1);
        if (letter < first.size() && first[letter] == 'T') return "-T";
        if (letter < first.size() && first[letter] == 't') return "-t";
        at = first.find_first_of(" \t", at);
    }
    return nullptr;
}

}  // namespace

kyx_main_plan kyx_plan_main(const char* progname, int dir_fd, const char* dir_path, const char* argv0,
                            char* const* args, int count) {
    int fd = kyx_plat_open_read(progname);
    if (fd < 0) return kyx_main_plan::not_unpacked;
    std::string identity = kyx_archive_identity(fd);
    kyx_plat_close(fd);
    kyx_unpacked_tree tree;
    if (!kyx_read_unpacked(dir_fd, identity, &tree)) return kyx_main_plan::not_unpacked;
    if (tree.main.empty()) return kyx_main_plan::no_script;

    const std::string inc = std::string(dir_path) + "/inc";
    char** copies = static_cast<char**>(kyx_alloc((count + 1) * sizeof(char*)));
    char* program = heap_copy(inc + "/" + tree.main);
    char* inc_copy = heap_copy(inc);
    char* text = heap_copy(preamble(inc, tree, argv0, is_dir_at(dir_fd, "inc/lib/pod")));
    if (!copies || !program || !inc_copy || !text) return kyx_main_plan::not_unpacked;
    for (int i = 0; i < count; ++i)
        if (!(copies[i] = kyx_strdup(args[i]))) return kyx_main_plan::not_unpacked;
    copies[count] = nullptr;
    kyx_host.main_program = program;
    kyx_host.main_inc = inc_copy;
    kyx_host.main_preamble = text;
    kyx_host.main_args = copies;
    kyx_host.main_argc = count;
    kyx_host.main_taint = taint_switch(dir_fd, "inc/" + tree.main);
    kyx_host.main_packed = heap_copy(progname);
    kyx_host.main_dir = heap_copy(dir_path);
    return kyx_main_plan::planned;
}
