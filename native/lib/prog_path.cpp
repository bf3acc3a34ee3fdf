/*
 * Locates the running program and takes paths apart, taking buffer sizes and memory from the
 * current profile. kyx_findprog asks the platform first and otherwise falls back on
 * kyx_program_from_name, which runs kyx_search_path over a copy of PATH. The chosen path is
 * published in KYX_PROGNAME.
 */
#include "prog_path.h"

#include <cstring>

#include "env_store.h"
#include "platform.h"
#include "profile.h"

// Returns its argument, so each exit of kyx_findprog can publish and return in one step.
static char* publish(char* path) {
    kyx_setenv("KYX_PROGNAME", path);
    return path;
}

char* kyx_search_path(const char* name, char* path_copy, const char* skip) {
    if (!path_copy) return nullptr;
    // With the launcher's 32767-byte buffers the limit is 32766: dir, separator and name together
    // must not exceed it, or the whole search stops.
    const size_t limit = kyx_current_profile().path_buffer - 1;
    const size_t name_len = strlen(name);
    char* entry = path_copy;
    for (bool last = false; !last;) {
        // The entry is cut in place, so path_copy is altered; an entry with no separator after it
        // is the last one.
        char* end = strchr(entry, kyx_plat_list_sep);
        if (end) *end = '\0';
        else last = true;
        char* next = end ? end + 1 : nullptr;

        const char* dir = *entry ? entry : ".";
        // skip is compared with the raw entry, before an empty entry stands for ".".
        if (skip && strcmp(entry, skip) == 0) {
            entry = next;
            continue;
        }
        size_t dir_len = strlen(dir);
        while (dir_len > 0 && kyx_plat_is_dir_sep(dir[dir_len - 1])) --dir_len;  // "/" itself becomes ""
        if (dir_len + name_len + 1 > limit) break;

        char* candidate = static_cast<char*>(kyx_alloc(dir_len + name_len + 2));
        if (!candidate) break;
        memcpy(candidate, dir, dir_len);
        // Example: dir "/usr/bin/" trimmed to "/usr/bin" and name "kyx" give "/usr/bin/kyx"; dir
        // "/" gives "/kyx".
        candidate[dir_len] = kyx_plat_dir_sep;
        memcpy(candidate + dir_len + 1, name, name_len + 1);
        if (kyx_plat_is_exec_file(candidate)) return candidate;
        kyx_free(candidate);
        entry = next;
    }
    return nullptr;
}

char* kyx_program_from_name(char* name, char* path_copy, const char* skip) {
    for (const char* p = name; *p; ++p)
        if (kyx_plat_is_dir_sep(*p)) return name;
    if (char* found = kyx_search_path(name, path_copy, skip)) return found;
    return name;
}

char* kyx_findprog(char* name, char* path_copy) {
    const char* temp = kyx_getenv("KYX_TEMP");
    char* skip = temp ? kyx_strdup(temp) : nullptr;  // noted before anything changes

    const size_t size = kyx_current_profile().path_buffer;
    // When the platform reports the executable's path, that buffer becomes the result and no PATH
    // search is made.
    if (char* buf = static_cast<char*>(kyx_alloc(size))) {
        if (kyx_plat_self_exe(buf, size) > 0) return publish(buf);
    }
    return publish(kyx_program_from_name(name, path_copy, skip));
}

char* kyx_basename(char* path) {
    char* last = path;
    for (char* p = path; *p; ++p)
        if (kyx_plat_is_dir_sep(*p)) last = p + 1;
    return last;
}

char* kyx_dirname(const char* path) {
    static char* buffer = nullptr;
    static size_t buffer_size = 0;
    const size_t size = kyx_current_profile().path_buffer;
    if (buffer_size != size) {
        buffer = static_cast<char*>(kyx_alloc(size));  // once per profile
        buffer_size = buffer ? size : 0;
    }
    if (!buffer) return nullptr;

    if (!path || !*path) {
        strcpy(buffer, ".");
        return buffer;
    }
    // Example: "/a/b//" walks back past "//" and "b" to the "/" after "a", then past that
    // separator, leaving length 2: "/a".
    const char* p = path + strlen(path) - 1;
    while (p > path && kyx_plat_is_dir_sep(*p)) --p;  // trailing separators
    while (p > path && !kyx_plat_is_dir_sep(*p)) --p;  // the last component
    // Reaching the start means there is no separator before the last component ("." for "a") or
    // only the root ("/" for "/a").
    if (p == path) {
        if (kyx_plat_is_dir_sep(*path)) buffer[0] = *path, buffer[1] = '\0';
        else strcpy(buffer, ".");
        return buffer;
    }
    while (p > path && kyx_plat_is_dir_sep(*p)) --p;  // the separators before it
    size_t len = static_cast<size_t>(p - path) + 1;
    // Fails rather than truncating when the directory part does not fit the buffer.
    if (len > size - 1) return nullptr;
    memcpy(buffer, path, len);
    buffer[len] = '\0';
    return buffer;
}
