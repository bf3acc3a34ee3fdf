// The only interface between the native stages and the operating system.
// Every call reports failure through its result; kyx_plat_errno() gives the
// error number of the last failed call.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Environment array of the process (terminator-ended NAME=value strings).
char** kyx_plat_environ();
void kyx_plat_set_environ(char** env);
// Makes the environment that libraries read for themselves hold what that
// array holds. Here it is that environment: nothing to do. On Windows the
// array is the process's own UTF-8 copy; the C runtime's copy (which the
// embedded interpreter reads at its start) and the system's (which its
// children get) are brought in line with it. 0 or -1.
int kyx_plat_export_environ();

int kyx_plat_errno();

// Path conventions: the separator written between components (either "/" or
// "\\" separates them on Windows), the separator of PATH-like lists, and
// the file name suffix of programs.
extern const char kyx_plat_dir_sep;
extern const char kyx_plat_list_sep;
extern const char kyx_plat_exe_suffix[];
bool kyx_plat_is_dir_sep(char c);
// The characters a single file name cannot hold.
extern const char kyx_plat_name_forbidden[];

// The program's arguments in UTF-8. On Windows main() is given them in the
// ANSI code page; this replaces them with the command line cut as the C
// runtime cuts it, from its UTF-16 form. Elsewhere it changes nothing.
void kyx_plat_main_args(int* argc, char*** argv);

// The variables the dynamic loader searches for shared libraries, ended by
// nullptr. PATH is one only on Windows; elsewhere putting the private
// directory in front of it would make the carried host, which bears the
// program's own name, shadow the program for anyone searching PATH.
extern const char* const kyx_plat_library_path_vars[];

// The system's own base directories for temporary files, tried after the
// variables KYX_TMPDIR, TMPDIR, TEMPDIR, TEMP, TMP and before ".": at most
// max paths (heap strings or constants) with labels naming them in messages.
size_t kyx_plat_temp_bases(const char** out, const char** labels, size_t max);

// Full path of the running executable into buf; its length, or -1 when the
// query fails or the path does not fit.
long kyx_plat_self_exe(char* buf, size_t size);
// The running executable, open for reading; -1 on failure.
int kyx_plat_open_self();
// Login name of the effective user into buf; its length, or -1.
long kyx_plat_login_name(char* buf, size_t size);
unsigned kyx_plat_pid();

// File-system queries (symbolic links are not followed unless stated).
bool kyx_plat_is_writable_dir(const char* path);  // follows links, like access()
bool kyx_plat_is_exec_file(const char* path);     // regular file, executable

// Directories are always created with mode 0700. 0 or -1.
int kyx_plat_mkdir(const char* path);

// Plain descriptors. open_read: -1 on failure.
int kyx_plat_open_read(const char* path);
long kyx_plat_read(int fd, void* buf, size_t size);
// Writes all of buf; 0 or -1.
int kyx_plat_write_all(int fd, const void* buf, size_t size);
// Seek relative to the start (whence 0) or the end (whence 2); new offset or -1.
int64_t kyx_plat_seek(int fd, int64_t offset, int whence);
// Reads up to size bytes at offset without moving the file position; the
// number read, or -1.
long kyx_plat_read_at(int fd, void* buf, size_t size, int64_t offset);
int kyx_plat_set_exec(int fd);  // permission bits 0755
// Maps size bytes of fd from offset for reading (any offset); nullptr on
// failure. The mapping stays for the rest of the process.
const unsigned char* kyx_plat_map_read(int fd, int64_t offset, size_t size);
// Ends a mapping that kyx_plat_map_read made with the same offset and size.
void kyx_plat_unmap(const unsigned char* data, int64_t offset, size_t size);
int kyx_plat_close(int fd);

// Handles on directories. Everything after a directory has been checked goes
// through its handle, so a path swapped after the check redirects nothing.
// open_dir never follows a link in the last component; -1 on failure.
int kyx_plat_open_dir(const char* path);
int kyx_plat_open_dir_following(const char* path);  // a path the user gave
int kyx_plat_open_dir_at(int dirfd, const char* name);
// The directory behind fd is owned by the effective user and nobody else can
// write to it.
bool kyx_plat_fd_is_private_dir(int fd);
// Why a directory cannot hold programs to run: "mounted noexec", "mounted
// read-only", or nullptr when it can.
const char* kyx_plat_fs_unusable(int dirfd);
int kyx_plat_mkdir_at(int dirfd, const char* name);  // mode 0700
// Creates a new file inside dirfd (never through a link, never an existing
// one), mode 0700 until kyx_plat_set_exec is called. -1 on failure.
int kyx_plat_create_new_at(int dirfd, const char* name);
int kyx_plat_open_read_at(int dirfd, const char* name);
// Opens the regular file name inside dirfd for reading and writing, created
// (owner only) when missing; never through a link. -1 on failure.
int kyx_plat_open_rw_at(int dirfd, const char* name);
// Writes all of buf at offset; 0 or -1.
int kyx_plat_write_at(int fd, const void* buf, size_t size, int64_t offset);
int kyx_plat_rename_at(int dirfd, const char* from, const char* to);
int kyx_plat_unlink_at(int dirfd, const char* name, bool is_dir);
// A path that reaches name inside the directory behind dirfd through the
// handle, or the directory itself when name is nullptr: "/proc/self/fd/N/name"
// here; on Windows the directory's own path, which cannot change while the
// handle (opened without delete sharing) is held. 0, or -1 when it does not fit.
int kyx_plat_fd_path(int dirfd, const char* name, char* out, size_t size);
// A handle the host inherits across exec: fd itself, or a duplicate above
// the standard streams when fd is one of their numbers (the launcher may
// have been started with one closed). The handle to use, or -1.
int kyx_plat_inherit(int fd);
// The reverse, for a handle this process was given: it serves this process
// only, and the programs it starts do not inherit it. 0 or -1.
int kyx_plat_keep_private(int fd);
// Exclusive advisory lock on an open file or directory, released by unlock,
// close or the death of the process. 0 or -1.
int kyx_plat_lock(int fd);
int kyx_plat_unlock(int fd);
// A shared lock on an open file (waits for an exclusive holder), and an
// exclusive one taken only when nobody holds any: 0, or -1 at once.
int kyx_plat_lock_shared(int fd);
int kyx_plat_try_lock(int fd);
int kyx_plat_sync(int fd);

// Bytes an unprivileged user may still write on the filesystem holding the
// open directory dirfd; -1 when unknown.
int64_t kyx_plat_free_space(int dirfd);

// What a check of a cached file compares (links are not followed).
struct kyx_plat_file_info {
    int64_t size;
    int64_t mtime_ns;  // since 1970
    uint64_t inode;
    uint64_t device;
    unsigned mode;  // permission bits
    uint64_t links; // 0: removed while open
    bool regular;
};
int kyx_plat_stat_at(int dirfd, const char* name, kyx_plat_file_info* info);
// Size, time and kind of name (a path of several components too) inside
// dirfd, without its identity (inode and device 0, links 1): where opening a
// file is costly (under wine, a round trip to its server each) this reads
// them by name, for checks of many files at once.
int kyx_plat_stat_kind_at(int dirfd, const char* name, kyx_plat_file_info* info);
int kyx_plat_fstat(int fd, kyx_plat_file_info* info);

// The system's text for an error number.
const char* kyx_plat_strerror(int error);

// Processes: whether pid is running (one that ended but was not yet reaped
// counts as gone), and its start time in clock ticks since boot
// (0 when unknown), which tells a process from a later one with the same id.
bool kyx_plat_process_alive(unsigned pid);
uint64_t kyx_plat_process_start(unsigned pid);
// A number that differs between calls and between processes.
uint64_t kyx_plat_unique();

// Directory listing; the callback gets each entry name (without "." and
// "..") and whether it is a real directory (a link to one is not).
typedef void (*kyx_plat_entry_fn)(const char* name, bool is_dir, void* ctx);
// Lists the directory behind an open handle (which stays open and unmoved).
int kyx_plat_list_dir_at(int dirfd, kyx_plat_entry_fn fn, void* ctx);

// Runs path with argv and the current environment and waits for it. The
// child is killed when the launcher dies. While waiting, terminate and
// hang-up are passed on to the child; interrupt and quit are passed on only
// when they were sent to the launcher alone (the terminal sends them to the
// child itself). Result: the child's exit status, 128 + signal number when a
// signal ended it, -1 when it could not be started (kyx_plat_errno() then
// tells why, also when the exec itself failed).
int kyx_plat_spawn_wait(const char* path, char* const argv[]);

// Ends this process by the signal that ended the last child
// kyx_plat_spawn_wait ran, as a shell or a parent waiting for it would see
// the program end; returns when no signal ended it (or where there are none).
void kyx_plat_end_as_child();

}  // extern "C"
