// Files and directories on Windows. Everything inside a checked directory
// goes through the directory's handle (NtCreateFile relative to it, never a
// path) and never through a reparse point (a symbolic link or junction).
#include "platform.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform_win_internal.h"
#include "profile.h"
#include "utf16.h"

using namespace kyx_win;

namespace {

// Lock files of directories that are locked (a directory cannot carry a
// byte-range lock itself): the directory's descriptor and the lock file's.
struct DirLock {
    int dir_fd;
    HANDLE file;
};
std::vector<DirLock> g_dir_locks;

// What kyx_plat_stat_kind_at learnt of the directory it was last asked
// about, for the next name: a tree's check asks about every file in turn.
// Its NT name costs a round trip to wine's server, and the directories on
// the way were found real (neither links nor files) for the name before.
// The directory is held open throughout, and what lies inside it is its
// owner's alone (the private directory); closing its handle forgets all.
// The host asks from one thread, before any interpreter runs.
struct NameWalk {
    HANDLE dir = nullptr;
    std::wstring base;     // the directory's NT name
    std::wstring checked;  // the deepest directory found real so far
    bool found_real(const std::wstring& path) const {
        return checked.size() >= path.size() && checked.compare(0, path.size(), path) == 0 &&
               (checked.size() == path.size() || checked[path.size()] == L'\\');
    }
};
NameWalk g_walk;

// Declared here: the headers of the mingw runtime name only some of these.
struct NtRenameInfo {
    BOOLEAN replace;
    HANDLE root;
    ULONG length;
    WCHAR name[1];
};
struct NtDispositionInfo {
    BOOLEAN delete_file;
};
struct NtDirectoryInfo {
    ULONG next;
    ULONG index;
    LARGE_INTEGER created, accessed, written, changed, end_of_file, allocation;
    ULONG attributes;
    ULONG name_length;
    WCHAR name[1];
};
struct NtNetworkOpenInfo {
    LARGE_INTEGER created, accessed, written, changed, allocation, end_of_file;
    ULONG attributes;
};
const int file_directory_information = 1, file_rename_information = 10, file_disposition_information = 13;
const ULONG open_reparse_point = 0x00200000;  // FILE_OPEN_REPARSE_POINT

extern "C" NTSYSAPI NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES, PVOID);
extern "C" NTSYSAPI NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                        int, BOOLEAN, PUNICODE_STRING, BOOLEAN);

// Opens name, one component, inside the directory behind dir. options add
// to "synchronous I/O, never through a reparse point". -1 on failure.
int open_one(int dir, const char* name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
             PSECURITY_DESCRIPTOR sd) {
    if (!name || !*name || strpbrk(name, "/\\") || !strcmp(name, ".") || !strcmp(name, ".."))
        return fail_errno(EINVAL);
    Wide wide(name);
    if (!wide.text) return fail_errno(ENOMEM);
    UNICODE_STRING us;
    size_t units = wcslen(wide.get());
    us.Buffer = wide.get_mutable();
    us.Length = us.MaximumLength = static_cast<USHORT>(units * sizeof(wchar_t));
    if (units > 32767) return fail_errno(ENAMETOOLONG);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, handle_of(dir), sd);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    NTSTATUS st = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                               options | FILE_SYNCHRONOUS_IO_NONALERT | open_reparse_point, nullptr, 0);
    if (!NT_SUCCESS(st)) return fail_status(st);
    return fd_of(h);
}

const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Directories are held without delete sharing: while the handle is open,
// nobody can rename or remove what it was checked to be.
const ULONG share_pinned = FILE_SHARE_READ | FILE_SHARE_WRITE;
const ACCESS_MASK dir_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// A directory handle is kept only for a real directory, not a link to one.
int checked_dir(int fd) {
    if (fd < 0) return -1;
    bool reparse = false;
    if (is_directory_handle(handle_of(fd), &reparse) && !reparse) return fd;
    CloseHandle(handle_of(fd));
    return fail_errno(reparse ? ELOOP : ENOTDIR);
}

// Opens name inside the directory behind dir, as open_one does. A name of
// several components ("lib/Foo/Bar.pm", either separator) is walked one
// directory at a time, and each must be a real directory, never a link.
int open_at(int dir, const char* name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
            PSECURITY_DESCRIPTOR sd = nullptr) {
    const char* sep = name ? strpbrk(name, "/\\") : nullptr;
    if (!sep) return open_one(dir, name, access, share, disposition, options, sd);
    std::string first(name, static_cast<size_t>(sep - name));
    int sub = checked_dir(open_one(dir, first.c_str(), dir_access, share_all, FILE_OPEN, FILE_DIRECTORY_FILE, nullptr));
    if (sub < 0) return -1;
    int fd = open_at(sub, sep + 1, access, share, disposition, options, sd);
    CloseHandle(handle_of(sub));  // keeps the error number of a failure
    return fd;
}

int open_dir_path(const char* path, bool follow) {
    Wide wide(path);
    if (!wide.text) return fail_errno(ENOMEM);
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(wide.get(), dir_access, share_pinned, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_last();
    return checked_dir(fd_of(h));
}

// Size, time and kind, from a file's attributes, its size and its time of
// last write in ticks of 100 ns since 1601.
void fill_kind(DWORD attributes, int64_t size, int64_t ticks, kyx_plat_file_info* info) {
    info->size = size;
    // The time is counted from 1970, as stat() (the interpreter's among
    // them) counts it.
    const int64_t ticks_1601_to_1970 = 116444736000000000LL;
    info->mtime_ns = (ticks - ticks_1601_to_1970) * 100;
    // There are no permission bits: what may be written reads as 0755, a
    // read-only file as 0555.
    info->mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0555 : 0755;
    info->regular = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

void fill_info(const BY_HANDLE_FILE_INFORMATION& fi, kyx_plat_file_info* info) {
    fill_kind(fi.dwFileAttributes, (static_cast<int64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow,
              (static_cast<int64_t>(fi.ftLastWriteTime.dwHighDateTime) << 32) | fi.ftLastWriteTime.dwLowDateTime,
              info);
    info->inode = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
    info->device = fi.dwVolumeSerialNumber;
    info->links = fi.nNumberOfLinks;
}

// The attributes of the object named by a full NT path, read without
// opening it; a reparse point is reported as itself, not followed.
int query_attributes(const std::wstring& path, NtNetworkOpenInfo* out) {
    if (path.size() > 32767) return fail_errno(ENAMETOOLONG);
    UNICODE_STRING us;
    us.Buffer = const_cast<wchar_t*>(path.c_str());
    us.Length = us.MaximumLength = static_cast<USHORT>(path.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    NTSTATUS st = NtQueryFullAttributesFile(&oa, out);
    return NT_SUCCESS(st) ? 0 : fail_status(st);
}

// The full NT name of what the handle holds open ("\Device\...", or under
// wine "\??\Z:\...").
int object_name(HANDLE h, std::wstring* name) {
    std::vector<unsigned char> buf(sizeof(UNICODE_STRING) + 65536);
    ULONG len = 0;
    NTSTATUS st = NtQueryObject(h, ObjectNameInformation, buf.data(), static_cast<ULONG>(buf.size()), &len);
    if (!NT_SUCCESS(st)) return fail_status(st);
    auto us = reinterpret_cast<const UNICODE_STRING*>(buf.data());
    name->assign(us->Buffer, us->Length / sizeof(wchar_t));
    return 0;
}

}  // namespace

extern "C" {

const char kyx_plat_dir_sep = '\\';
const char kyx_plat_list_sep = ';';
const char kyx_plat_exe_suffix[] = ".exe";
bool kyx_plat_is_dir_sep(char c) { return c == '\\' || c == '/'; }
const char kyx_plat_name_forbidden[] = "/\\:*?\"<>|";

// The host finds its libraries next to itself (the directory a program was
// started from is searched first); PATH also leads later programs there.
const char* const kyx_plat_library_path_vars[] = {"PATH", nullptr};

size_t kyx_plat_temp_bases(const char** out, const char** labels, size_t max) {
    size_t n = 0;
    wchar_t buf[MAX_PATH + 2];
    DWORD len = GetTempPathW(MAX_PATH + 2, buf);
    if (n < max && len > 0 && len <= MAX_PATH + 1) {
        // Without its final separator, like the variables' values.
        if (len > 3 && buf[len - 1] == L'\\') buf[len - 1] = 0;
        if (char* p = utf8(buf)) labels[n] = "GetTempPath", out[n++] = p;
    }
    wchar_t windir[MAX_PATH];
    DWORD wlen = GetEnvironmentVariableW(L"WinDir", windir, MAX_PATH);
    if (n < max && wlen > 0 && wlen < MAX_PATH - 6) {
        wcscat(windir, L"\\temp");
        if (char* p = utf8(windir)) labels[n] = "WinDir", out[n++] = p;
    }
    if (n < max) labels[n] = "", out[n++] = "C:\\TEMP";
    if (n < max) labels[n] = "", out[n++] = "\\";
    return n;
}

int kyx_plat_open_self() {
    std::vector<char> path(32768 * 3);
    if (kyx_plat_self_exe(path.data(), path.size()) <= 0) return -1;
    return kyx_plat_open_read(path.data());
}

bool kyx_plat_is_writable_dir(const char* path) {
    // Opening for the rights to add entries asks the directory's access list
    // itself (a read-only attribute on a directory means nothing).
    Wide wide(path);
    if (!wide.text) return false;
    HANDLE h = CreateFileW(wide.get(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool is_dir = is_directory_handle(h, nullptr);
    CloseHandle(h);
    return is_dir;
}

bool kyx_plat_is_exec_file(const char* path) {
    Wide wide(path);
    if (!wide.text) return false;
    DWORD attributes = GetFileAttributesW(wide.get());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int kyx_plat_mkdir(const char* path) {
    Wide wide(path);
    if (!wide.text) return fail_errno(ENOMEM);
    SECURITY_ATTRIBUTES sa = {sizeof sa, owner_only(), FALSE};
    return CreateDirectoryW(wide.get(), sa.lpSecurityDescriptor ? &sa : nullptr) ? 0 : fail_last();
}

int kyx_plat_open_read(const char* path) {
    Wide wide(path);
    if (!wide.text) return fail_errno(ENOMEM);
    HANDLE h = CreateFileW(wide.get(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? fail_last() : fd_of(h);
}

long kyx_plat_read(int fd, void* buf, size_t size) {
    DWORD got = 0;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(handle_of(fd), buf, want, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return fail_last();
    }
    return static_cast<long>(got);
}

int kyx_plat_write_all(int fd, const void* buf, size_t size) {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
        DWORD done = 0;
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(handle_of(fd), p, chunk, &done, nullptr)) return fail_last();
        if (done == 0) return fail_errno(EIO);
        p += done;
        size -= done;
    }
    return 0;
}

int64_t kyx_plat_seek(int fd, int64_t offset, int whence) {
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    if (!SetFilePointerEx(handle_of(fd), to, &now, whence == 2 ? FILE_END : FILE_BEGIN)) return fail_last();
    return now.QuadPart;
}

long kyx_plat_read_at(int fd, void* buf, size_t size, int64_t offset) {
    // A positioned read of a synchronous handle moves its file pointer: put
    // it back, so the read leaves the position as it was.
    LARGE_INTEGER zero = {}, was;
    HANDLE h = handle_of(fd);
    if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return fail_last();
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    BOOL ok = ReadFile(h, buf, want, &got, &at);
    DWORD error = GetLastError();
    SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    if (!ok) return error == ERROR_HANDLE_EOF ? 0 : fail(error);
    return static_cast<long>(got);
}

// There is no execute bit: a file may run when its name ends in ".exe".
int kyx_plat_set_exec(int) { return 0; }

const unsigned char* kyx_plat_map_read(int fd, int64_t offset, size_t size) {
    if (offset < 0 || size == 0) return nullptr;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    int64_t start = offset - offset % si.dwAllocationGranularity;
    size_t lead = static_cast<size_t>(offset - start);
    HANDLE mapping = CreateFileMappingW(handle_of(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return fail_last(), nullptr;
    void* p = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32), static_cast<DWORD>(start),
                            size + lead);
    CloseHandle(mapping);  // the view keeps the mapping alive
    if (!p) return fail_last(), nullptr;
    return static_cast<const unsigned char*>(p) + lead;
}

void kyx_plat_unmap(const unsigned char* data, int64_t offset, size_t) {
    if (!data) return;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    UnmapViewOfFile(data - offset % si.dwAllocationGranularity);
}

int kyx_plat_close(int fd) {
    if (g_walk.dir == handle_of(fd)) g_walk = NameWalk{};  // the handle's value may come back for another
    for (size_t i = 0; i < g_dir_locks.size(); ++i)
        if (g_dir_locks[i].dir_fd == fd) {
            CloseHandle(g_dir_locks[i].file);
            g_dir_locks.erase(g_dir_locks.begin() + static_cast<long>(i));
            break;
        }
    return CloseHandle(handle_of(fd)) ? 0 : fail_last();
}

int kyx_plat_open_dir(const char* path) { return open_dir_path(path, false); }

int kyx_plat_open_dir_following(const char* path) { return open_dir_path(path, true); }

int kyx_plat_open_dir_at(int dirfd, const char* name) {
    if (name && (!strcmp(name, ".") || !*name)) {
        // The directory itself, as a handle of its own.
        HANDLE h = ReOpenFile(handle_of(dirfd), dir_access, share_pinned, FILE_FLAG_BACKUP_SEMANTICS);
        return h == INVALID_HANDLE_VALUE ? fail_last() : checked_dir(fd_of(h));
    }
    return checked_dir(open_at(dirfd, name, dir_access, share_pinned, FILE_OPEN, FILE_DIRECTORY_FILE));
}

bool kyx_plat_fd_is_private_dir(int fd) {
    bool reparse = false;
    return is_directory_handle(handle_of(fd), &reparse) && !reparse && owned_and_private(handle_of(fd));
}

const char* kyx_plat_fs_unusable(int dirfd) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(handle_of(dirfd), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return nullptr;  // no answer: the writes will tell
    return (flags & FILE_READ_ONLY_VOLUME) ? "mounted read-only" : nullptr;
}

int kyx_plat_mkdir_at(int dirfd, const char* name) {
    int fd = open_at(dirfd, name, FILE_LIST_DIRECTORY, share_all, FILE_CREATE, FILE_DIRECTORY_FILE, owner_only());
    if (fd < 0) return -1;
    CloseHandle(handle_of(fd));
    return 0;
}

int kyx_plat_create_new_at(int dirfd, const char* name) {
    // FILE_CREATE fails on any existing name, a link included: nothing is
    // ever written through one.
    return open_at(dirfd, name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                   FILE_CREATE, FILE_NON_DIRECTORY_FILE, owner_only());
}

// A file opened by name is used only when no link (reparse point) stood there.
static int unless_link(int fd) {
    if (fd < 0) return -1;
    BY_HANDLE_FILE_INFORMATION fi;
    if (GetFileInformationByHandle(handle_of(fd), &fi) && !(fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fd;
    CloseHandle(handle_of(fd));
    return fail_errno(ELOOP);
}

int kyx_plat_open_read_at(int dirfd, const char* name) {
    return unless_link(open_at(dirfd, name, GENERIC_READ, share_all, FILE_OPEN, FILE_NON_DIRECTORY_FILE));
}

int kyx_plat_open_rw_at(int dirfd, const char* name) {
    return unless_link(open_at(dirfd, name, GENERIC_READ | GENERIC_WRITE, share_all, FILE_OPEN_IF,
                               FILE_NON_DIRECTORY_FILE, owner_only()));
}

int kyx_plat_write_at(int fd, const void* buf, size_t size, int64_t offset) {
    // Like a positioned read, the write leaves the file pointer where it was.
    LARGE_INTEGER zero = {}, was;
    HANDLE h = handle_of(fd);
    if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return fail_last();
    const char* p = static_cast<const char*>(buf);
    int rc = 0;
    while (size > 0 && rc == 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD put = 0;
        DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(h, p, want, &put, &at) || put == 0) rc = fail_last();
        p += put, size -= put, offset += put;
    }
    SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    return rc;
}

int kyx_plat_rename_at(int dirfd, const char* from, const char* to) {
    int fd = open_at(dirfd, from, DELETE, share_all, FILE_OPEN, 0);
    if (fd < 0) return -1;
    Wide target(to);
    if (!target.text) {
        CloseHandle(handle_of(fd));
        return fail_errno(ENOMEM);
    }
    size_t bytes = wcslen(target.get()) * sizeof(wchar_t);
    std::vector<unsigned char> buf(sizeof(NtRenameInfo) + bytes);
    auto info = reinterpret_cast<NtRenameInfo*>(buf.data());
    info->replace = TRUE;
    info->root = handle_of(dirfd);
    info->length = static_cast<ULONG>(bytes);
    memcpy(info->name, target.get(), bytes);
    IO_STATUS_BLOCK io;
    NTSTATUS st = NtSetInformationFile(handle_of(fd), &io, info, static_cast<ULONG>(buf.size()),
                                       static_cast<FILE_INFORMATION_CLASS>(file_rename_information));
    CloseHandle(handle_of(fd));
    return NT_SUCCESS(st) ? 0 : fail_status(st);
}

int kyx_plat_unlink_at(int dirfd, const char* name, bool is_dir) {
    // A link (even one to a directory) is removed as it is, never followed.
    int fd = open_at(dirfd, name, DELETE, share_all, FILE_OPEN, is_dir ? FILE_DIRECTORY_FILE : 0);
    if (fd < 0) return -1;
    NtDispositionInfo info = {TRUE};
    IO_STATUS_BLOCK io;
    NTSTATUS st = NtSetInformationFile(handle_of(fd), &io, &info, sizeof info,
                                       static_cast<FILE_INFORMATION_CLASS>(file_disposition_information));
    CloseHandle(handle_of(fd));
    return NT_SUCCESS(st) ? 0 : fail_status(st);
}

int kyx_plat_fd_path(int dirfd, const char* name, char* out, size_t size) {
    std::vector<wchar_t> path(32768);
    DWORD n = GetFinalPathNameByHandleW(handle_of(dirfd), path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= path.size()) return fail_last();
    // The "\\?\" form turns path parsing off; programs expect a plain path.
    const wchar_t* p = path.data();
    if (!wcsncmp(p, L"\\\\?\\UNC\\", 8)) p += 6, path[6] = L'\\';
    else if (!wcsncmp(p, L"\\\\?\\", 4)) p += 4;
    char* dir = utf8(p);
    if (!dir) return fail_errno(ENOMEM);
    int len = name ? snprintf(out, size, "%s\\%s", dir, name) : snprintf(out, size, "%s", dir);
    kyx_free(dir);
    return len > 0 && static_cast<size_t>(len) < size ? 0 : fail_errno(ENAMETOOLONG);
}

int64_t kyx_plat_free_space(int dirfd) {
    std::vector<wchar_t> path(32768);
    DWORD n = GetFinalPathNameByHandleW(handle_of(dirfd), path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ULARGE_INTEGER free_to_caller;
    if (n == 0 || n >= path.size() || !GetDiskFreeSpaceExW(path.data(), &free_to_caller, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(free_to_caller.QuadPart);
}

int kyx_plat_inherit(int fd) {
    if (fd < 0) return -1;
    return SetHandleInformation(handle_of(fd), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ? fd : fail_last();
}

int kyx_plat_keep_private(int fd) {
    if (fd < 0) return -1;
    return SetHandleInformation(handle_of(fd), HANDLE_FLAG_INHERIT, 0) ? 0 : fail_last();
}

int kyx_plat_lock(int fd) {
    HANDLE target = handle_of(fd);
    if (is_directory_handle(target, nullptr)) {
        // Directories take turns through a lock file inside them.
        int lock = open_at(fd, ".kyx-lock", GENERIC_READ | GENERIC_WRITE, share_all, FILE_OPEN_IF,
                           FILE_NON_DIRECTORY_FILE, owner_only());
        if (lock < 0) return -1;
        target = handle_of(lock);
        g_dir_locks.push_back({fd, target});
    }
    OVERLAPPED all = {};
    if (LockFileEx(target, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &all)) return 0;
    return fail_last();
}

int kyx_plat_unlock(int fd) {
    for (size_t i = 0; i < g_dir_locks.size(); ++i)
        if (g_dir_locks[i].dir_fd == fd) {
            CloseHandle(g_dir_locks[i].file);  // closing releases the lock
            g_dir_locks.erase(g_dir_locks.begin() + static_cast<long>(i));
            return 0;
        }
    OVERLAPPED all = {};
    return UnlockFileEx(handle_of(fd), 0, MAXDWORD, MAXDWORD, &all) ? 0 : fail_last();
}

int kyx_plat_lock_shared(int fd) {
    OVERLAPPED all = {};
    return LockFileEx(handle_of(fd), 0, 0, MAXDWORD, MAXDWORD, &all) ? 0 : fail_last();
}

int kyx_plat_try_lock(int fd) {
    OVERLAPPED all = {};
    return LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &all)
               ? 0
               : fail_last();
}

int kyx_plat_sync(int fd) { return FlushFileBuffers(handle_of(fd)) ? 0 : fail_last(); }

int kyx_plat_stat_at(int dirfd, const char* name, kyx_plat_file_info* info) {
    int fd = open_at(dirfd, name, FILE_READ_ATTRIBUTES, share_all, FILE_OPEN, 0);
    if (fd < 0) return -1;
    int result = kyx_plat_fstat(fd, info);
    CloseHandle(handle_of(fd));
    return result;
}

int kyx_plat_stat_kind_at(int dirfd, const char* name, kyx_plat_file_info* info) {
    // By name, under the directory's own NT name: while its handle is held
    // (without delete sharing) that name is the directory. Opening each file
    // instead costs a round trip to wine's server per directory on the way.
    Wide wide(name);
    if (!wide.text) return fail_errno(ENOMEM);
    HANDLE dir = handle_of(dirfd);
    if (g_walk.dir != dir) {
        g_walk = NameWalk{};
        if (object_name(dir, &g_walk.base) != 0) return -1;
        g_walk.dir = dir;
    }
    std::wstring path = g_walk.base;
    std::wstring rest(wide.get());
    std::replace(rest.begin(), rest.end(), L'/', L'\\');
    // Every directory on the way must be a real one, never a link; the
    // last name is reported as it stands.
    NtNetworkOpenInfo fi;
    for (size_t at = 0;; ++at) {
        size_t end = rest.find(L'\\', at);
        std::wstring part = rest.substr(at, end == std::wstring::npos ? end : end - at);
        if (part.empty() || part == L"." || part == L"..") return fail_errno(EINVAL);
        path += L'\\';
        path += part;
        if (end != std::wstring::npos && g_walk.found_real(path)) {
            at = end;
            continue;
        }
        if (query_attributes(path, &fi) != 0) return -1;
        if (end == std::wstring::npos) break;
        if (fi.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail_errno(ELOOP);
        if (!(fi.attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail_errno(ENOTDIR);
        g_walk.checked = path;
        at = end;
    }
    fill_kind(fi.attributes, fi.end_of_file.QuadPart, fi.written.QuadPart, info);
    info->inode = info->device = 0;
    info->links = 1;
    return 0;
}

int kyx_plat_fstat(int fd, kyx_plat_file_info* info) {
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(handle_of(fd), &fi)) return fail_last();
    fill_info(fi, info);
    return 0;
}

const char* kyx_plat_strerror(int error) { return strerror(error); }

int kyx_plat_list_dir_at(int dirfd, kyx_plat_entry_fn fn, void* ctx) {
    // A handle of its own, so the caller's stays unmoved; the names are
    // gathered first, so the callback may remove entries.
    HANDLE h = ReOpenFile(handle_of(dirfd), FILE_LIST_DIRECTORY | SYNCHRONIZE, share_all, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return fail_last();
    struct Entry {
        char* name;
        bool is_dir;
    };
    std::vector<Entry> entries;
    std::vector<unsigned char> buf(64 * 1024);
    IO_STATUS_BLOCK io;
    NTSTATUS st;
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        st = NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buf.data(), static_cast<ULONG>(buf.size()),
                                  file_directory_information, FALSE, nullptr, restart);
        if (!NT_SUCCESS(st)) break;
        for (size_t at = 0;;) {
            auto e = reinterpret_cast<const NtDirectoryInfo*>(buf.data() + at);
            size_t units = e->name_length / sizeof(WCHAR);
            bool dot = (units == 1 && e->name[0] == L'.') || (units == 2 && e->name[0] == L'.' && e->name[1] == L'.');
            if (!dot) {
                char* name = kyx_utf16n_to_utf8(reinterpret_cast<const char16_t*>(e->name), units);
                bool is_dir = (e->attributes & FILE_ATTRIBUTE_DIRECTORY) && !(e->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
                if (name) entries.push_back({name, is_dir});
            }
            if (!e->next) break;
            at += e->next;
        }
    }
    CloseHandle(h);
    for (const Entry& e : entries) {
        fn(e.name, e.is_dir, ctx);
        kyx_free(e.name);
    }
    return 0;
}

}  // extern "C"
