#include "extract.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kyx_contract.h"
#include "platform.h"
#include "program_image.h"
#include "launch_env.h"

static const char staging_tag[] = ".kyx-new.";

void kyx_marker_name(const char* name, char* out, unsigned long size) { snprintf(out, size, "%s.kyx-ok", name); }

// The marker's text for a file as it stands on disk.
static int marker_text(const kyx_plat_file_info& info, const EmbeddedFile* file, char* out, size_t size) {
    return snprintf(out, size, "kyx-carried size=%lld digest=%s inode=%llu device=%llu mtime=%lld\n",
                    static_cast<long long>(info.size), file->digest, static_cast<unsigned long long>(info.inode),
                    static_cast<unsigned long long>(info.device), static_cast<long long>(info.mtime_ns));
}

bool kyx_carried_intact(int dir_fd, const char* name, const EmbeddedFile* file) {
    kyx_plat_file_info info;
    if (kyx_plat_stat_at(dir_fd, name, &info) != 0 || !info.regular || info.mode != 0755 ||
        info.size != static_cast<int64_t>(file->size))
        return false;
    char marker[300], expected[300], found[300];
    kyx_marker_name(name, marker, sizeof marker);
    int n = marker_text(info, file, expected, sizeof expected);
    int fd = kyx_plat_open_read_at(dir_fd, marker);
    if (fd < 0) return false;
    long got = kyx_plat_read(fd, found, sizeof found);
    kyx_plat_close(fd);
    return got == n && memcmp(found, expected, static_cast<size_t>(n)) == 0;
}

bool kyx_carried_all_intact(int dir_fd, const kyx_carried* files, int count) {
    for (int i = 0; i < count; ++i)
        if (!kyx_carried_intact(dir_fd, files[i].name, files[i].file)) return false;
    return true;
}

unsigned char* kyx_inflate_carried(const unsigned char* stored, const EmbeddedFile* file) {
    unsigned char* bytes = static_cast<unsigned char*>(malloc(file->size ? file->size : 1));
    z_stream z = {};
    if (!bytes || inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        free(bytes);
        return nullptr;
    }
    z.next_in = const_cast<Bytef*>(stored);  // zlib only reads it
    z.avail_in = file->stored_size;
    z.next_out = bytes;
    z.avail_out = file->size;
    // Exactly the recorded size from exactly the stored bytes: a stream cut
    // short, run long or changed is the file's damage, not a copy to write.
    // (The digest, checked before the copy is written, catches the rest.)
    const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
    inflateEnd(&z);
    if (!whole) {
        free(bytes);
        return nullptr;
    }
    char settings[kyx_settings_size];
    kyx_read_settings(settings);
    kyx_fill_settings(bytes, file->size, settings + 17);
    return bytes;
}

const unsigned char* kyx_carried_bytes(int self_fd, const EmbeddedFile* file) {
    int64_t offset = 0, size = 0;
    kyx_plat_file_info info;
    // A linker may pad the section (a PE one to four bytes): the stream is
    // its first stored_size bytes.
    if (!kyx_image_section(self_fd, file->section, &offset, &size) ||
        size < static_cast<int64_t>(file->stored_size) || kyx_plat_fstat(self_fd, &info) != 0 ||
        offset + size > info.size)
        return nullptr;
    size = file->stored_size;
    const unsigned char* stored = kyx_plat_map_read(self_fd, offset, static_cast<size_t>(size));
    if (!stored) return nullptr;
    unsigned char* bytes = kyx_inflate_carried(stored, file);
    kyx_plat_unmap(stored, offset, static_cast<size_t>(size));
    return bytes;
}

static void report_write(const char* program, const char* dir_path, const char* name, int error) {
    fprintf(stderr, "%s: creation of %s/%s failed - %s.\n", program, dir_path, name, kyx_plat_strerror(error));
}

// Creates a fresh staging file for name; its name goes into staging.
static int create_staging(int dir_fd, const char* name, char* staging, size_t size) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        snprintf(staging, size, "%s%s%016llx", name, staging_tag,
                 static_cast<unsigned long long>(kyx_plat_unique()));
        int fd = kyx_plat_create_new_at(dir_fd, staging);
        if (fd >= 0 || kyx_plat_errno() != EEXIST) return fd;
    }
    return -1;
}

// Finishes a staging file: permission bits, contents on disk when it is to
// last, checked size. 0 or an error number.
static int seal(int fd, uint32_t size, bool durable, kyx_plat_file_info* info) {
    if (kyx_plat_set_exec(fd) != 0 || (durable && kyx_plat_sync(fd) != 0) || kyx_plat_fstat(fd, info) != 0)
        return kyx_plat_errno();
    return info->size == static_cast<int64_t>(size) ? 0 : EIO;
}

enum class Written { ok, failed, damaged };

// Writes one carried file and its marker. error gets the error number of a
// failed write.
static Written write_carried(int dir_fd, const kyx_carried& carried, bool durable, int* error) {
    const char* name = carried.name;
    const EmbeddedFile* file = carried.file;
    // Checked as a whole before anything is written.
    if (!carried.data) return Written::damaged;
    char digest[9];
    kyx_settings_masked_digest(carried.data, file->size, digest);
    if (strcmp(digest, file->digest) != 0) return Written::damaged;

    char staging[400];
    int fd = create_staging(dir_fd, name, staging, sizeof staging);
    if (fd < 0) {
        *error = kyx_plat_errno();
        return Written::failed;
    }
    *error = 0;
    if (kyx_plat_write_all(fd, carried.data, file->size) != 0) *error = kyx_plat_errno();
    kyx_plat_file_info info = {};
    if (!*error) *error = seal(fd, file->size, durable, &info);
    if (kyx_plat_close(fd) != 0 && !*error) *error = kyx_plat_errno();

    Written result = Written::ok;
    if (*error) result = Written::failed;
    else if (kyx_plat_rename_at(dir_fd, staging, name) != 0) *error = kyx_plat_errno(), result = Written::failed;
    if (result != Written::ok) {
        kyx_plat_unlink_at(dir_fd, staging, false);
        return result;
    }

    // The marker comes last: only a complete, checked file ever gets one. A
    // copy that goes with the run needs none: no later start will look.
    if (!durable) return Written::ok;
    char marker[300], text[300];
    kyx_marker_name(name, marker, sizeof marker);
    int n = marker_text(info, file, text, sizeof text);
    fd = create_staging(dir_fd, marker, staging, sizeof staging);
    if (fd < 0) {
        *error = kyx_plat_errno();
        return Written::failed;
    }
    if (kyx_plat_write_all(fd, text, static_cast<size_t>(n)) != 0) *error = kyx_plat_errno();
    if (kyx_plat_close(fd) != 0 && !*error) *error = kyx_plat_errno();
    if (!*error && kyx_plat_rename_at(dir_fd, staging, marker) != 0) *error = kyx_plat_errno();
    if (*error) {
        kyx_plat_unlink_at(dir_fd, staging, false);
        return Written::failed;
    }
    return Written::ok;
}

// Staging files are only ever written by the holder of the lock: whatever
// is found while holding it was left by a writer that died.
static void remove_staging(const char* name, bool is_dir, void* ctx) {
    if (!is_dir && strstr(name, staging_tag)) kyx_plat_unlink_at(*static_cast<int*>(ctx), name, false);
}

int kyx_install_carried(const char* program, const char* self, int dir_fd, const char* dir_path, const kyx_carried* files,
                        int count, bool force, bool durable) {
    if (!force && kyx_carried_all_intact(dir_fd, files, count)) return 0;

    // A directory of this run alone needs no turns taken.
    int lock_fd = durable ? kyx_plat_open_dir_at(dir_fd, ".") : -1;
    if (durable && (lock_fd < 0 || kyx_plat_lock(lock_fd) != 0)) {
        report_write(program, dir_path, files[0].name, kyx_plat_errno());
        if (lock_fd >= 0) kyx_plat_close(lock_fd);
        return 2;
    }
    if (durable) kyx_plat_list_dir_at(dir_fd, remove_staging, &dir_fd);

    int status = 0;
    for (int i = 0; i < count && !status; ++i) {
        // Another start may have finished the work while this one waited.
        if (!force && durable && kyx_carried_intact(dir_fd, files[i].name, files[i].file)) continue;
        int error = 0;
        switch (write_carried(dir_fd, files[i], durable, &error)) {
            case Written::ok: break;
            case Written::failed:
                report_write(program, dir_path, files[i].name, error);
                status = 2;
                break;
            case Written::damaged: {
                // Worded here, without the C++ library: the launcher needs
                // none but the C library.
                char damage[256];
                snprintf(damage, sizeof damage, kyx_contract::DAMAGE_CARRIED, files[i].what);
                fprintf(stderr, "%s: %s is damaged: %s.\n", program, self, damage);
                status = 2;
                break;
            }
        }
    }
    if (lock_fd >= 0) {
        kyx_plat_unlock(lock_fd);
        kyx_plat_close(lock_fd);
    }
    return status;
}
