#include "env_store.h"

#include <cstring>

#include "platform.h"
#include "profile.h"

// The array the store installed, which it alone may resize. Ownership is
// checked by identity: if someone else installs another array (the C
// library's setenv does), the store copies that one instead of resizing it.
static char** g_owned_array = nullptr;

static size_t name_length(const char* name) {
    const char* eq = strchr(name, '=');
    return eq ? static_cast<size_t>(eq - name) : strlen(name);
}

static bool same_letter(char a, char b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

char* kyx_findenv(const char* name, int* slot) {
    char** env = kyx_plat_environ();
    if (!name || !env) return nullptr;
    size_t len = name_length(name);
    // Names are told apart by their first letter, folded the way
    // same_letter folds it, before they are compared whole: the launcher
    // looks up some fifty names in the whole environment at every start.
    const char first = static_cast<char>(name[0] | 0x20);
    for (int i = 0; env[i]; ++i) {
        const char* entry = env[i];
        if (len && static_cast<char>(entry[0] | 0x20) != first) continue;
        size_t k = 0;
        while (k < len && entry[k] && same_letter(entry[k], name[k])) ++k;
        if (k == len && entry[len] == '=') {
            if (slot) *slot = i;
            return env[i] + len + 1;
        }
    }
    return nullptr;
}

char* kyx_getenv(const char* name) { return kyx_findenv(name, nullptr); }

static char* new_entry(const char* name, const char* value) {
    size_t nlen = name_length(name), vlen = strlen(value);
    char* entry = static_cast<char*>(kyx_alloc(nlen + vlen + 2));
    if (!entry) return nullptr;
    memcpy(entry, name, nlen);
    entry[nlen] = '=';
    memcpy(entry + nlen + 1, value, vlen + 1);
    return entry;
}

int kyx_setenv(const char* name, const char* value) {
    if (value[0] == '=') ++value;
    int slot = 0;
    if (char* old = kyx_findenv(name, &slot)) {
        if (strlen(old) >= strlen(value)) {
            memmove(old, value, strlen(value) + 1);
            return 0;
        }
        char* entry = new_entry(name, value);
        if (!entry) return -1;
        kyx_plat_environ()[slot] = entry;
        return 0;
    }

    char** env = kyx_plat_environ();
    size_t n = 0;
    while (env && env[n]) ++n;
    char* entry = new_entry(name, value);
    if (!entry) return -1;
    const kyx_profile& p = kyx_current_profile();
    char** grown;
    if (env == nullptr || env != g_owned_array) {
        grown = static_cast<char**>(p.alloc((n + 2) * sizeof(char*)));
        if (!grown) return -1;  // the entry is never freed: the store frees nothing
        if (n) memcpy(grown, env, n * sizeof(char*));
    } else {
        grown = static_cast<char**>(p.resize(env, (n + 2) * sizeof(char*)));
        if (!grown) return -1;
    }
    grown[n] = entry;
    grown[n + 1] = nullptr;
    kyx_plat_set_environ(grown);
    g_owned_array = grown;
    return 0;
}

void kyx_unsetenv(const char* name) {
    int slot = 0;
    while (kyx_findenv(name, &slot)) {
        char** env = kyx_plat_environ();
        for (int i = slot; env[i]; ++i) env[i] = env[i + 1];
    }
}
