// POSIX (Linux) implementation of the platform layer.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

extern "C" {

char** kyx_plat_environ() { return environ; }
void kyx_plat_set_environ(char** env) { environ = env; }
int kyx_plat_export_environ() { return 0; }

int kyx_plat_errno() { return errno; }

const char kyx_plat_dir_sep = '/';
const char kyx_plat_list_sep = ':';
const char kyx_plat_exe_suffix[] = "";
bool kyx_plat_is_dir_sep(char c) { return c == '/'; }
const char kyx_plat_name_forbidden[] = "/";

void kyx_plat_main_args(int*, char***) {}

const char* const kyx_plat_library_path_vars[] = {"LD_LIBRARY_PATH", "LIBPATH", "LIBRARY_PATH",
                                                  "DYLD_LIBRARY_PATH", nullptr};

size_t kyx_plat_temp_bases(const char** out, const char** labels, size_t max) {
    if (max < 1) return 0;
    labels[0] = "", out[0] = "/tmp";
    return 1;
}

long kyx_plat_self_exe(char* buf, size_t size) {
    if (size < 2) return -1;
    ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) return -1;  // failed or cut
    buf[n] = '\0';
    return n;
}

int kyx_plat_open_self() { return open("/proc/self/exe", O_RDONLY | O_CLOEXEC); }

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

int kyx_plat_mkdir(const char* path) { return mkdir(path, 0700); }

int kyx_plat_open_read(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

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

long kyx_plat_read_at(int fd, void* buf, size_t size, int64_t offset) {
    ssize_t n;
    do n = pread(fd, buf, size, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

const unsigned char* kyx_plat_map_read(int fd, int64_t offset, size_t size) {
    if (offset < 0) return nullptr;
    int64_t page = sysconf(_SC_PAGESIZE);
    int64_t start = offset - offset % page;
    size_t lead = static_cast<size_t>(offset - start);
    void* p = mmap(nullptr, size + lead, PROT_READ, MAP_PRIVATE, fd, start);
    return p == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(p) + lead;
}

void kyx_plat_unmap(const unsigned char* data, int64_t offset, size_t size) {
    if (!data) return;
    size_t lead = static_cast<size_t>(offset % sysconf(_SC_PAGESIZE));
    munmap(const_cast<unsigned char*>(data - lead), size + lead);
}

int kyx_plat_set_exec(int fd) { return fchmod(fd, 0755); }
int kyx_plat_close(int fd) { return close(fd); }

int kyx_plat_open_dir(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }
int kyx_plat_open_dir_following(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
int kyx_plat_open_dir_at(int dirfd, const char* name) {
    return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool kyx_plat_fd_is_private_dir(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

const char* kyx_plat_fs_unusable(int dirfd) {
    struct statvfs vfs;
    if (fstatvfs(dirfd, &vfs) != 0) return nullptr;  // no answer: the writes will tell
    if (vfs.f_flag & ST_RDONLY) return "mounted read-only";
    if (vfs.f_flag & ST_NOEXEC) return "mounted noexec";
    return nullptr;
}

int kyx_plat_mkdir_at(int dirfd, const char* name) { return mkdirat(dirfd, name, 0700); }
int kyx_plat_create_new_at(int dirfd, const char* name) {
    return openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
}
int kyx_plat_open_read_at(int dirfd, const char* name) {
    return openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}
int kyx_plat_open_rw_at(int dirfd, const char* name) {
    int fd = openat(dirfd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}
int kyx_plat_write_at(int fd, const void* buf, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n, size -= size_t(n), offset += n;
    }
    return 0;
}
int kyx_plat_rename_at(int dirfd, const char* from, const char* to) { return renameat(dirfd, from, dirfd, to); }
int kyx_plat_unlink_at(int dirfd, const char* name, bool is_dir) {
    return unlinkat(dirfd, name, is_dir ? AT_REMOVEDIR : 0);
}

int kyx_plat_fd_path(int dirfd, const char* name, char* out, size_t size) {
    int n = name ? snprintf(out, size, "/proc/self/fd/%d/%s", dirfd, name) : snprintf(out, size, "/proc/self/fd/%d", dirfd);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

int kyx_plat_inherit(int fd) {
    if (fd >= 0 && fd <= 2) {
        int high = fcntl(fd, F_DUPFD, 3);
        close(fd);
        fd = high;
    }
    int flags = fd < 0 ? -1 : fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return -1;
    return fd;
}

int kyx_plat_keep_private(int fd) {
    int flags = fd < 0 ? -1 : fcntl(fd, F_GETFD);
    return flags < 0 ? -1 : fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int kyx_plat_lock(int fd) {
    int rc;
    do rc = flock(fd, LOCK_EX);
    while (rc < 0 && errno == EINTR);
    return rc;
}
int kyx_plat_unlock(int fd) { return flock(fd, LOCK_UN); }
int kyx_plat_lock_shared(int fd) {
    int rc;
    do rc = flock(fd, LOCK_SH);
    while (rc < 0 && errno == EINTR);
    return rc;
}
int kyx_plat_try_lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB); }
int kyx_plat_sync(int fd) { return fsync(fd); }

int64_t kyx_plat_free_space(int dirfd) {
    struct statvfs st;
    if (fstatvfs(dirfd, &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

static void fill_info(const struct stat& st, kyx_plat_file_info* info) {
    info->size = st.st_size;
    info->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info->inode = st.st_ino;
    info->device = st.st_dev;
    info->mode = st.st_mode & 07777;
    info->links = st.st_nlink;
    info->regular = S_ISREG(st.st_mode);
}

int kyx_plat_stat_at(int dirfd, const char* name, kyx_plat_file_info* info) {
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    fill_info(st, info);
    return 0;
}

int kyx_plat_stat_kind_at(int dirfd, const char* name, kyx_plat_file_info* info) {
    return kyx_plat_stat_at(dirfd, name, info);
}

int kyx_plat_fstat(int fd, kyx_plat_file_info* info) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    fill_info(st, info);
    return 0;
}

const char* kyx_plat_strerror(int error) { return strerror(error); }

// A process that has ended but was not yet reaped (its parent died with it
// and the system has not collected it) is gone: it holds no lock and
// writes nothing.
static bool ended(unsigned pid) {
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* p = strrchr(buf, ')');
    return p && p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X');
}

bool kyx_plat_process_alive(unsigned pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) && !ended(pid);
}

uint64_t kyx_plat_process_start(unsigned pid) {
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name may hold spaces and parentheses: count from the last ")".
    const char* p = strrchr(buf, ')');
    if (!p) return 0;
    // Field 22 is the start time; the text after ")" is " " and field 3.
    for (int field = 3; field <= 22 && p; ++field) p = strchr(p + 1, ' ');
    return p ? strtoull(p + 1, nullptr, 10) : 0;
}

uint64_t kyx_plat_unique() {
    static uint64_t counter = 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<uint64_t>(getpid()) << 40) ^ (static_cast<uint64_t>(ts.tv_nsec) << 8) ^ ++counter;
}

static int list_open_dir(DIR* dir, kyx_plat_entry_fn fn, void* ctx) {
    int dfd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        // The entry's type as the directory records it, when it does: a
        // removal of a large tree then stats nothing.
        struct stat st;
        bool is_dir = e->d_type != DT_UNKNOWN
                          ? e->d_type == DT_DIR
                          : fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        fn(e->d_name, is_dir, ctx);
    }
    closedir(dir);
    return 0;
}

int kyx_plat_list_dir_at(int dirfd, kyx_plat_entry_fn fn, void* ctx) {
    // fdopendir takes over the descriptor: list through a fresh one.
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    return list_open_dir(dir, fn, ctx);
}

// The child being waited for; signal handlers forward to it.
static volatile pid_t g_child = 0;
static int g_child_signal = 0;  // the signal that ended the last child, or 0

static void forward_signal(int sig) {
    if (g_child > 0) kill(g_child, sig);
}

// Interrupt and quit from the terminal reach the whole foreground group, the
// child included; only those sent to the launcher alone are passed on.
static void forward_if_sent(int sig, siginfo_t* info, void*) {
    if (g_child > 0 && info && (info->si_code == SI_USER || info->si_code == SI_QUEUE)) kill(g_child, sig);
}

static const int handled_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// In the child between vfork and exec: die with the launcher, take back the
// signal state the launcher was given, run path. Reports a failed exec's
// error number through report_fd and never returns.
[[noreturn]] static void exec_child(const char* path, char* const argv[], pid_t parent, const sigset_t* mask,
                                    const struct sigaction* given, int report_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(128 + SIGKILL);  // the launcher is gone already
    for (size_t i = 0; i < sizeof handled_signals / sizeof *handled_signals; ++i)
        sigaction(handled_signals[i], &given[i], nullptr);
    sigprocmask(SIG_SETMASK, mask, nullptr);
    execve(path, argv, environ);
    int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

int kyx_plat_spawn_wait(const char* path, char* const argv[]) {
    // Hold the handled signals until the child's id is known, so none is lost.
    sigset_t held, previous;
    sigemptyset(&held);
    for (int sig : handled_signals) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &previous);

    struct sigaction given[4], forward = {}, forward_sent = {};
    forward.sa_handler = forward_signal;
    sigemptyset(&forward.sa_mask);
    forward_sent.sa_sigaction = forward_if_sent;
    forward_sent.sa_flags = SA_SIGINFO;
    sigemptyset(&forward_sent.sa_mask);
    for (size_t i = 0; i < 4; ++i) {
        int sig = handled_signals[i];
        sigaction(sig, nullptr, &given[i]);
        // A signal the launcher was started ignoring stays ignored for both.
        if (given[i].sa_handler == SIG_IGN) continue;
        sigaction(sig, (sig == SIGINT || sig == SIGQUIT) ? &forward_sent : &forward, nullptr);
    }

    // A failed exec reports its error number through this pipe; a successful
    // one closes it empty.
    int report[2];
    int result = -1, error = 0;
    pid_t pid = -1;
    g_child_signal = 0;
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    } else {
        pid_t parent = getpid();
        // vfork: no copy of the launcher's memory (a plain fork costs the
        // warm start about 1.5 ms of system time). The child only makes
        // system calls, with every handled signal blocked until it has taken
        // back the dispositions it was given, and never returns.
        pid = vfork();
        if (pid == 0) exec_child(path, argv, parent, &previous, given, report[1]);
        if (pid < 0) error = errno;
        close(report[1]);
        if (pid > 0) g_child = pid;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (pid > 0) {
            int exec_error = 0;
            ssize_t n;
            do n = read(report[0], &exec_error, sizeof exec_error);
            while (n < 0 && errno == EINTR);
            int status = 0;
            pid_t done;
            do done = waitpid(pid, &status, 0);
            while (done < 0 && errno == EINTR);
            if (n == static_cast<ssize_t>(sizeof exec_error)) {
                error = exec_error;
            } else if (done == pid) {
                if (WIFEXITED(status)) result = WEXITSTATUS(status);
                else if (WIFSIGNALED(status)) result = 128 + (g_child_signal = WTERMSIG(status));
            }
            g_child = 0;
        }
        close(report[0]);
    }

    for (size_t i = 0; i < 4; ++i) sigaction(handled_signals[i], &given[i], nullptr);
    if (error) errno = error;
    return result;
}

// The child's core, if any, is written already: this one would only be a
// copy of the launcher.
void kyx_plat_end_as_child() {
    int sig = g_child_signal;
    if (!sig) return;
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

}  // extern "C"
