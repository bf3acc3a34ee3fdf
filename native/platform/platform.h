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

int kyx_plat_errno();

// The variables the dynamic loader searches for shared libraries, ended by
// nullptr. PATH is one only on Windows; elsewhere putting the private
// directory in front of it would make the carried host, which bears the
// program's own name, shadow the program for anyone searching PATH.
extern const char* const kyx_plat_library_path_vars[];

// Full path of the running executable into buf; its length, or -1 when the
// query fails or the path does not fit.
long kyx_plat_self_exe(char* buf, size_t size);
// Login name of the effective user into buf; its length, or -1.
long kyx_plat_login_name(char* buf, size_t size);
unsigned kyx_plat_pid();

// File-system queries (symbolic links are not followed unless stated).
bool kyx_plat_is_writable_dir(const char* path);  // follows links, like access()
bool kyx_plat_is_exec_file(const char* path);     // regular file, executable
// Size of a regular file (not a link); -1 when there is none.
int64_t kyx_plat_regular_file_size(const char* path);
// A real directory owned by the effective user that nobody else can write.
bool kyx_plat_is_private_dir(const char* path);

// Directories are always created with mode 0700. 0 or -1.
int kyx_plat_mkdir(const char* path);
int kyx_plat_rmdir(const char* path);
int kyx_plat_unlink(const char* path);
int kyx_plat_rename(const char* from, const char* to);

// Plain descriptors. open_read: -1 on failure.
int kyx_plat_open_read(const char* path);
// Creates a new file (never through a link, never an existing one), mode 0700
// until kyx_plat_set_exec is called. -1 on failure.
int kyx_plat_create_new(const char* path);
long kyx_plat_read(int fd, void* buf, size_t size);
// Writes all of buf; 0 or -1.
int kyx_plat_write_all(int fd, const void* buf, size_t size);
// Seek relative to the start (whence 0) or the end (whence 2); new offset or -1.
int64_t kyx_plat_seek(int fd, int64_t offset, int whence);
int kyx_plat_set_exec(int fd);  // permission bits 0755
int kyx_plat_close(int fd);

// Directory listing; the callback gets each entry name (without "." and
// "..") and whether it is a real directory (a link to one is not).
typedef void (*kyx_plat_entry_fn)(const char* name, bool is_dir, void* ctx);
int kyx_plat_list_dir(const char* path, kyx_plat_entry_fn fn, void* ctx);

// Runs path with argv and the current environment and waits for it. While
// waiting, interrupt and quit are ignored (the terminal sends them to the
// child too) and terminate and hang-up are passed on to the child.
// Result: the child's exit status, 128 + signal number when a signal ended
// it, -1 when it could not be started.
int kyx_plat_spawn_wait(const char* path, char* const argv[]);

}  // extern "C"
