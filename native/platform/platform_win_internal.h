// What the parts of the Windows platform layer share: errors, UTF-16
// copies of UTF-8 text, descriptors that are handle values, and the
// owner-only security of private directories.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>

namespace kyx_win {

// Failures: set the error number kyx_plat_errno() gives and return -1.
int fail(DWORD error);       // a Windows error code
int fail_last();             // GetLastError()
int fail_errno(int e);       // an error number
int fail_status(NTSTATUS status);

// A wide copy of a UTF-8 text, freed with the object; text is nullptr when
// memory ran out.
struct Wide {
    char16_t* text;
    explicit Wide(const char* s);
    ~Wide();
    Wide(const Wide&) = delete;
    Wide& operator=(const Wide&) = delete;
    const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(text); }
    wchar_t* get_mutable() { return reinterpret_cast<wchar_t*>(text); }
};

// A heap UTF-8 copy of a wide text (nullptr when memory runs out).
char* utf8(const wchar_t* s);
// Copies a heap UTF-8 text into buf and frees it; its length, or -1 when it
// does not fit (or is nullptr).
long copy_out(char* text, char* buf, size_t size);

// A descriptor is the value of a handle (kernel handles fit in 32 bits).
inline HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
inline int fd_of(HANDLE h) {
    return (h == INVALID_HANDLE_VALUE || h == nullptr) ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h));
}
bool is_directory_handle(HANDLE h, bool* reparse);

// A security descriptor granting the current user alone full control, with
// nothing inherited (the Windows form of mode 0700); nullptr when the
// process token cannot be read.
PSECURITY_DESCRIPTOR owner_only();
// Owned by the current user, and nobody but the user, SYSTEM and the
// administrators granted a right to add, change or remove entries.
bool owned_and_private(HANDLE h);

}  // namespace kyx_win
