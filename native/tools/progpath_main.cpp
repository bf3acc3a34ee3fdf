// kyx-progpath: answers where the launcher's rule (kyx_program_from_name)
// finds a program, without the platform's own answer, for cases read one a
// line from standard input, so that a test can hold the Perl copy of the
// rule (KYX::SetupProgname) to the same answers over many cases.
//
// A case is six fields separated by tabs: the directory to be in, the
// name, "1" or "0" for whether there is a private directory to pass over
// and that directory, "1" or "0" for whether PATH is set and its value.
// Each answer is one line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prog_path.h"

static std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    return fields;
}

int main(int argc, char** argv) {
    if (argc > 1) {
        bool help = !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h");
        fprintf(help ? stdout : stderr,
                "usage: %s < CASES\n"
                "For each line DIR<tab>NAME<tab>0|1<tab>SKIP<tab>0|1<tab>PATH, prints where the\n"
                "launcher's rule finds the program NAME, run in DIR, without the system's answer.\n",
                argv[0]);
        return help ? 0 : 2;
    }
    char* buf = nullptr;
    size_t size = 0;
    for (ssize_t n; (n = getline(&buf, &size, stdin)) >= 0;) {
        std::string line(buf, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::vector<std::string> f = fields_of(line);
        if (f.size() != 6 || chdir(f[0].c_str()) != 0) {
            fprintf(stderr, "%s: cannot read the case '%s'\n", argv[0], line.c_str());
            return 2;
        }
        std::vector<char> name(f[1].begin(), f[1].end()), path(f[5].begin(), f[5].end());
        name.push_back('\0');
        path.push_back('\0');
        const char* found = kyx_program_from_name(name.data(), f[4] == "1" ? path.data() : nullptr,
                                                  f[2] == "1" ? f[3].c_str() : nullptr);
        printf("%s\n", found);
    }
    free(buf);
    return 0;
}
