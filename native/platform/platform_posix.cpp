// POSIX (Linux) implementation of the platform layer.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

extern "C" {

char** kyx_plat_environ() { return environ; }
void kyx_plat_set_environ(char** env) { environ = env; }

int kyx_plat_errno() { return errno; }

const char* const kyx_plat_library_path_vars[] = {"LD_LIBRARY_PATH", "LIBPATH", "LIBRARY_PATH",
                                                  "DYLD_LIBRARY_PATH", nullptr};

long kyx_plat_self_exe(char* buf, size_t size) {
    if (size < 2) return -1;
    ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) return -1;  // failed or cut
    buf[n] = '\0';
    return n;
}

long kyx_plat_login_name(char* buf, size_t size) {
    const passwd* pw = getpwuid(geteuid());
    if (!pw || !pw->pw_name) return -1;
    size_t n = strlen(pw->pw_name);
    if (n >= size) return -1;
    memcpy(buf, pw->pw_name, n + 1);
    return static_cast<long>(n);
}

unsigned kyx_plat_pid() { return static_cast<unsigned>(getpid()); }

bool kyx_plat_is_writable_dir(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK) == 0;
}

bool kyx_plat_is_exec_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int64_t kyx_plat_regular_file_size(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool kyx_plat_is_private_dir(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int kyx_plat_mkdir(const char* path) { return mkdir(path, 0700); }
int kyx_plat_rmdir(const char* path) { return rmdir(path); }
int kyx_plat_unlink(const char* path) { return unlink(path); }
int kyx_plat_rename(const char* from, const char* to) { return rename(from, to); }

int kyx_plat_open_read(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

int kyx_plat_create_new(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
}

long kyx_plat_read(int fd, void* buf, size_t size) {
    ssize_t n;
    do n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

int kyx_plat_write_all(int fd, const void* buf, size_t size) {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int64_t kyx_plat_seek(int fd, int64_t offset, int whence) {
    return lseek(fd, offset, whence == 2 ? SEEK_END : SEEK_SET);
}

int kyx_plat_set_exec(int fd) { return fchmod(fd, 0755); }
int kyx_plat_close(int fd) { return close(fd); }

int kyx_plat_list_dir(const char* path, kyx_plat_entry_fn fn, void* ctx) {
    DIR* dir = opendir(path);
    if (!dir) return -1;
    int dfd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        bool is_dir = fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        fn(e->d_name, is_dir, ctx);
    }
    closedir(dir);
    return 0;
}

// The child being waited for; signal handlers forward to it.
static volatile pid_t g_child = 0;

static void forward_signal(int sig) {
    if (g_child > 0) kill(g_child, sig);
}

int kyx_plat_spawn_wait(const char* path, char* const argv[]) {
    // Hold terminate and hang-up until the child's id is known, so none is lost.
    sigset_t forwarded, previous;
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGTERM);
    sigaddset(&forwarded, SIGHUP);
    sigprocmask(SIG_BLOCK, &forwarded, &previous);

    struct sigaction ignore = {}, forward = {}, old_int, old_quit, old_term, old_hup;
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = forward_signal;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTERM, &forward, &old_term);
    sigaction(SIGHUP, &forward, &old_hup);

    // The child starts with the signal state the launcher itself was given.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t to_default;
    sigemptyset(&to_default);
    if (old_int.sa_handler != SIG_IGN) sigaddset(&to_default, SIGINT);
    if (old_quit.sa_handler != SIG_IGN) sigaddset(&to_default, SIGQUIT);
    if (old_term.sa_handler != SIG_IGN) sigaddset(&to_default, SIGTERM);
    if (old_hup.sa_handler != SIG_IGN) sigaddset(&to_default, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &to_default);
    posix_spawnattr_setsigmask(&attr, &previous);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, path, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);

    int result = -1, error = 0;
    if (rc == 0) {
        g_child = pid;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        int status = 0;
        pid_t done;
        do done = waitpid(pid, &status, 0);
        while (done < 0 && errno == EINTR);
        if (done == pid) {
            if (WIFEXITED(status)) result = WEXITSTATUS(status);
            else if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
        }
        g_child = 0;
    } else {
        error = rc;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    if (error) errno = error;
    return result;
}

}  // extern "C"
