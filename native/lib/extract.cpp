#include "extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "profile.h"

static void report(const char* program, const char* target, int error) {
    fprintf(stderr, "%s: creation of %s failed - aborting with errno %i.\n", program, target, error);
}

kyx_extraction kyx_extract_open(const char* program, const char* dir, const char* name, uint32_t size) {
    kyx_extraction x = {kyx_extract_outcome::failed, nullptr, nullptr, -1};
    size_t len = strlen(dir) + strlen(name) + 2;
    x.target = static_cast<char*>(kyx_alloc(len));
    x.staging = static_cast<char*>(kyx_alloc(len + 32));
    if (!x.target || !x.staging) {
        report(program, name, ENOMEM);
        return x;
    }
    snprintf(x.target, len, "%s/%s", dir, name);

    if (kyx_plat_regular_file_size(x.target) == static_cast<int64_t>(size)) {
        x.outcome = kyx_extract_outcome::skipped;
        return x;
    }

    snprintf(x.staging, len + 32, "%s.%u.new", x.target, kyx_plat_pid());
    x.fd = kyx_plat_create_new(x.staging);
    if (x.fd < 0 && kyx_plat_errno() == EEXIST) {  // left by a crashed run with our pid
        kyx_plat_unlink(x.staging);
        x.fd = kyx_plat_create_new(x.staging);
    }
    if (x.fd < 0) {
        report(program, x.target, kyx_plat_errno());
        return x;
    }
    x.outcome = kyx_extract_outcome::opened;
    return x;
}

int kyx_extract_write(const char* program, kyx_extraction* x, const EmbeddedFile* file) {
    int error = 0;
    for (uint32_t i = 0; i < file->chunk_count && !error; ++i)
        if (kyx_plat_write_all(x->fd, file->chunks[i].data, file->chunks[i].size) != 0) error = kyx_plat_errno();
    if (!error && kyx_plat_set_exec(x->fd) != 0) error = kyx_plat_errno();
    if (kyx_plat_close(x->fd) != 0 && !error) error = kyx_plat_errno();
    x->fd = -1;
    // A short file would only fail later in a stranger way: report it now.
    if (!error && kyx_plat_rename(x->staging, x->target) != 0) error = kyx_plat_errno();
    if (error) {
        kyx_plat_unlink(x->staging);
        report(program, x->target, error);
        return -1;
    }
    return 0;
}

int kyx_extract(const char* program, const char* dir, const char* name, const EmbeddedFile* file) {
    kyx_extraction x = kyx_extract_open(program, dir, name, file->size);
    switch (x.outcome) {
        case kyx_extract_outcome::skipped: return 0;
        case kyx_extract_outcome::failed: return -1;
        case kyx_extract_outcome::opened: return kyx_extract_write(program, &x, file);
    }
    return -1;
}
