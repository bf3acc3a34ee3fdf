// The Windows platform layer's shared helpers: errors, text, handles.
#include "platform_win_internal.h"

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "profile.h"
#include "utf16.h"

// Declared here so fail_status can turn an NTSTATUS into a Windows error code before mapping it to
// an error number.
extern "C" NTSYSAPI ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace kyx_win {

// Holds the error number of the latest failure recorded by the fail helpers below.
int g_errno = 0;  // read by kyx_plat_errno below

// Several Windows codes share one error number, and any code not listed becomes EIO; for example,
// ERROR_SHARING_VIOLATION gives EACCES.
static int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DELETE_PENDING: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH: return ENOEXEC;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
        case ERROR_INVALID_HANDLE: return EBADF;
        default: return EIO;
    }
}

// Returns -1 so a caller can return the result of fail directly as its own failure value.
int fail(DWORD error) {
    g_errno = errno_of(error);
    return -1;
}
int fail_last() { return fail(GetLastError()); }
int fail_errno(int e) {
    g_errno = e;
    return -1;
}

int fail_status(NTSTATUS status) { return fail(RtlNtStatusToDosError(status)); }

// A null s leaves text null, just as running out of memory does.
Wide::Wide(const char* s) : text(s ? kyx_utf8_to_utf16(s) : nullptr) {}
Wide::~Wide() { kyx_free(text); }

char* utf8(const wchar_t* s) { return kyx_utf16_to_utf8(reinterpret_cast<const char16_t*>(s)); }

// Takes ownership of text and frees it. The text must fit with its ending zero: "abc" needs a size
// of 4 or more, and a size of 3 gives ENAMETOOLONG with buf left untouched.
long copy_out(char* text, char* buf, size_t size) {
    if (!text) return fail_errno(ENOMEM);
    size_t n = strlen(text);
    long result = n < size ? static_cast<long>(n) : fail_errno(ENAMETOOLONG);
    if (result >= 0) memcpy(buf, text, n + 1);
    kyx_free(text);
    return result;
}

// Returns false both when the handle is not a directory and when the query fails; *reparse is
// written only when the query succeeds.
bool is_directory_handle(HANDLE h, bool* reparse) {
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h, &fi)) return false;
    if (reparse) *reparse = (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace kyx_win

extern "C" int kyx_plat_errno() { return kyx_win::g_errno; }
