#include "command_line.h"

#include <cstring>

#include "profile.h"

// Growing heap text; ok turns false once memory runs out.
namespace {
struct Out {
    char* buf = nullptr;
    size_t len = 0, cap = 0;
    bool ok = true;

    void put(char c) {
        if (!ok) return;
        if (len + 1 >= cap) {
            size_t grown = cap ? cap * 2 : 64;
            char* p = static_cast<char*>(kyx_current_profile().resize(buf, grown));
            if (!p) {
                ok = false;
                return;
            }
            buf = p, cap = grown;
        }
        buf[len++] = c;
        buf[len] = '\0';
    }
    void put(char c, size_t times) {
        while (times--) put(c);
    }
    char* finish() {
        if (!ok || !buf) {
            if (buf) kyx_free(buf);
            return ok ? kyx_strdup("") : nullptr;
        }
        return buf;
    }
};

bool needs_quotes(const char* arg) { return !*arg || strpbrk(arg, " \t\n\v\"") != nullptr; }

// One argument after the program name. Inside quotes, backslashes count only
// in front of a quote: a run of n of them before a quote (a literal one, or
// the closing one) is written 2n times, plus one more to escape a literal
// quote.
void put_argument(Out& out, const char* arg) {
    if (!needs_quotes(arg)) {
        for (const char* p = arg; *p; ++p) out.put(*p);
        return;
    }
    out.put('"');
    for (const char* p = arg;; ++p) {
        size_t backslashes = 0;
        while (*p == '\\') ++backslashes, ++p;
        if (!*p) {
            out.put('\\', backslashes * 2);
            break;
        }
        if (*p == '"') {
            out.put('\\', backslashes * 2 + 1);
        } else {
            out.put('\\', backslashes);
        }
        out.put(*p);
    }
    out.put('"');
}
}  // namespace

char* kyx_command_line(char* const argv[]) {
    Out out;
    if (argv[0]) {
        // The program name ends at the first space or tab unless quoted, and
        // knows no escapes: quotes around it are all it can have.
        if (strchr(argv[0], '"')) return nullptr;
        bool quote = !*argv[0] || strpbrk(argv[0], " \t") != nullptr;
        if (quote) out.put('"');
        for (const char* p = argv[0]; *p; ++p) out.put(*p);
        if (quote) out.put('"');
        for (char* const* a = argv + 1; *a; ++a) {
            out.put(' ');
            put_argument(out, *a);
        }
    }
    return out.finish();
}

namespace {
struct List {
    char** items = nullptr;
    int count = 0, cap = 0;
    bool ok = true;

    void add(char* s) {
        if (!ok || !s) {
            ok = false;
            return;
        }
        if (count + 1 >= cap) {
            int grown = cap ? cap * 2 : 8;
            auto p = static_cast<char**>(kyx_current_profile().resize(items, grown * sizeof(char*)));
            if (!p) {
                ok = false;
                return;
            }
            items = p, cap = grown;
        }
        items[count++] = s;
        items[count] = nullptr;
    }
};

bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

char** kyx_split_command_line(const char* line, int* argc) {
    List list;
    const char* p = line;

    // The program name: a quoted stretch, or everything up to a blank.
    Out name;
    bool quoted = false;
    for (; *p && (quoted || !blank(*p)); ++p) {
        if (*p == '"') quoted = !quoted;
        else name.put(*p);
    }
    list.add(name.finish());

    for (;;) {
        while (blank(*p)) ++p;
        if (!*p) break;
        Out arg;
        bool in_quotes = false;
        while (*p && (in_quotes || !blank(*p))) {
            size_t backslashes = 0;
            while (*p == '\\') ++backslashes, ++p;
            if (*p == '"') {
                arg.put('\\', backslashes / 2);
                if (backslashes % 2) {
                    arg.put('"');  // escaped
                    ++p;
                } else if (in_quotes && p[1] == '"') {
                    arg.put('"');  // "" inside quotes is one literal quote
                    p += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++p;
                }
            } else {
                arg.put('\\', backslashes);
                if (*p && (in_quotes || !blank(*p))) arg.put(*p++);
            }
        }
        list.add(arg.finish());
    }
    if (!list.ok) return nullptr;
    *argc = list.count;
    return list.items;
}
