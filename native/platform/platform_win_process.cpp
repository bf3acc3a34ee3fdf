// Processes on Windows: the environment and arguments in UTF-8, the
// program's identity, and running the host and waiting for it.
#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform_win_internal.h"
#include "profile.h"
#include "utf16.h"

using namespace kyx_win;

// Globbing of the launcher's arguments by the C runtime stays off: the
// arguments arrive as typed.
extern "C" {
int _dowildcard = 0;
}

namespace {

// The process environment as UTF-8 entries, taken from the system once; the
// host gets exactly this array (see spawn below).
char** g_environ = nullptr;
bool g_environ_read = false;

char** read_environment() {
    wchar_t* block = GetEnvironmentStringsW();
    std::vector<char*> entries;
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) entries.push_back(utf8(p));
    if (block) FreeEnvironmentStringsW(block);
    auto array = static_cast<char**>(kyx_alloc((entries.size() + 1) * sizeof(char*)));
    if (!array) return nullptr;
    size_t n = 0;
    for (char* e : entries)
        if (e) array[n++] = e;
    array[n] = nullptr;
    return array;
}

// The name part of an environment entry (a leading "=" belongs to the
// name, as in "=C:=C:\\work").
size_t name_length(const std::wstring& entry) {
    size_t eq = entry.find(L'=', 1);
    return eq == std::wstring::npos ? entry.size() : eq;
}

// The environment block for CreateProcessW: UTF-16 entries sorted by name
// without regard to case, as Windows keeps them, each ended by a zero, the
// block by one more.
std::vector<wchar_t> environment_block() {
    std::vector<std::wstring> entries;
    for (char** e = kyx_plat_environ(); e && *e; ++e) {
        Wide w(*e);
        if (w.text && *w.get()) entries.emplace_back(w.get());
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(name_length(a)), b.c_str(),
                                    static_cast<int>(name_length(b)), TRUE) == CSTR_LESS_THAN;
    });
    std::vector<wchar_t> block;
    for (const std::wstring& e : entries) block.insert(block.end(), e.c_str(), e.c_str() + e.size() + 1);
    if (block.empty()) block.push_back(0);
    block.push_back(0);
    return block;
}

struct EnvEntry {
    std::wstring name, value;
};

// The entries of an environment, without the per-drive ones ("=C:=C:\\work").
void add_entry(const std::wstring& entry, std::vector<EnvEntry>* entries) {
    size_t eq = name_length(entry);
    if (entry.empty() || entry[0] == L'=' || eq >= entry.size()) return;
    entries->push_back({entry.substr(0, eq), entry.substr(eq + 1)});
}

const EnvEntry* find_entry(const std::vector<EnvEntry>& entries, const std::wstring& name) {
    for (const EnvEntry& e : entries)
        if (CompareStringOrdinal(e.name.c_str(), static_cast<int>(e.name.size()), name.c_str(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
            return &e;
    return nullptr;
}

// The entries of the C runtime's narrow copy, which the interpreter reads.
// It can hold names the system no longer has: an interpreter that changed
// the environment puts the array it started with back at its end.
void add_runtime_entries(std::vector<EnvEntry>* entries) {
    for (char** e = _environ; e && *e; ++e) {
        int n = MultiByteToWideChar(CP_ACP, 0, *e, -1, nullptr, 0);
        if (n <= 1) continue;
        std::wstring entry(static_cast<size_t>(n - 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, *e, -1, entry.data(), n);
        add_entry(entry, entries);
    }
}

// Sets name in the C runtime and the system (an empty value removes it).
bool put_env(const std::wstring& name, const std::wstring& value) {
    return _wputenv((name + L"=" + value).c_str()) == 0;
}

// The host shares the launcher's console and gets Ctrl-C and Ctrl-Break
// itself; the launcher lets them pass, waits for the host's end and returns
// its status.
BOOL WINAPI keep_waiting(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

extern "C" {

char** kyx_plat_environ() {
    if (!g_environ_read) {
        g_environ_read = true;
        if (!g_environ) g_environ = read_environment();
    }
    return g_environ;
}

void kyx_plat_set_environ(char** env) {
    g_environ_read = true;
    g_environ = env;
}

int kyx_plat_export_environ() {
    std::vector<EnvEntry> system, runtime, wanted;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) add_entry(p, &system);
    if (block) FreeEnvironmentStringsW(block);
    add_runtime_entries(&runtime);
    for (char** e = kyx_plat_environ(); e && *e; ++e) {
        Wide w(*e);
        if (!w.text) return fail_errno(ENOMEM);
        add_entry(w.get(), &wanted);
    }
    bool ok = true;
    for (const std::vector<EnvEntry>* present : {&system, &runtime})
        for (const EnvEntry& e : *present)
            if (!find_entry(wanted, e.name)) ok = put_env(e.name, L"") && ok;
    for (const EnvEntry& e : wanted) {
        const EnvEntry* now = find_entry(system, e.name);
        if (now && now->value == e.value && find_entry(runtime, e.name)) continue;
        // The C runtime cannot hold an empty value; the system can.
        ok = (e.value.empty() ? SetEnvironmentVariableW(e.name.c_str(), L"") != 0 : put_env(e.name, e.value)) && ok;
    }
    return ok ? 0 : fail_errno(EINVAL);
}

void kyx_plat_main_args(int* argc, char*** argv) {
    char* line = utf8(GetCommandLineW());
    if (!line) return;
    int n = 0;
    char** args = kyx_split_command_line(line, &n);
    if (args && n > 0) *argc = n, *argv = args;
}

long kyx_plat_self_exe(char* buf, size_t size) {
    std::vector<wchar_t> path(32768);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return -1;  // failed or cut
    return copy_out(utf8(path.data()), buf, size);
}

long kyx_plat_login_name(char* buf, size_t size) {
    wchar_t name[257];
    DWORD n = 257;
    if (!GetUserNameW(name, &n)) return fail_last();
    return copy_out(utf8(name), buf, size);
}

unsigned kyx_plat_pid() { return GetCurrentProcessId(); }

bool kyx_plat_process_alive(unsigned pid) {
    if (pid == 0) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // exists, someone else's
    DWORD code = 0;
    bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

uint64_t kyx_plat_process_start(unsigned pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return 0;
    FILETIME created, ended, kernel, user;
    uint64_t start = 0;
    if (GetProcessTimes(h, &created, &ended, &kernel, &user))
        start = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(h);
    return start;
}

uint64_t kyx_plat_unique() {
    static uint64_t counter = 0;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^ (static_cast<uint64_t>(now.QuadPart) << 8) ^
           ++counter;
}

// Whether this program's own image uses the graphical subsystem.
static bool graphical_image() {
    auto base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

int kyx_plat_spawn_wait(const char* path, char* const argv[]) {
    Wide program(path);
    char* line = kyx_command_line(argv);  // nullptr: out of memory, or a quote in argv[0]
    const bool written = line != nullptr;
    Wide command(line);
    kyx_free(line);
    if (!written) return fail_errno(EINVAL);
    if (!program.text || !command.text) return fail_errno(ENOMEM);
    std::vector<wchar_t> env = environment_block();

    // The host dies with the launcher: a job that ends what is in it when its
    // last handle (the launcher's) closes. Programs the host starts leave it.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    // A graphical launcher (packed with --gui) has no console; the host, a
    // console program, would get a console window of its own unless told to
    // go without one, and then it takes the launcher's standard handles
    // (valid when redirected) rather than that hidden console's.
    DWORD no_window = 0;
    if (graphical_image()) {
        no_window = CREATE_NO_WINDOW;
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (!CreateProcessW(program.get(), command.get_mutable(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | no_window, env.data(), nullptr, &si,
                        &pi)) {
        DWORD error = GetLastError();
        SetConsoleCtrlHandler(keep_waiting, FALSE);
        if (job) CloseHandle(job);
        return fail(error);
    }
    if (job) AssignProcessToJobObject(job, pi.hProcess);  // best effort: a job may not nest here
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    int result = GetExitCodeProcess(pi.hProcess, &code) ? 0 : -1;
    CloseHandle(pi.hProcess);
    SetConsoleCtrlHandler(keep_waiting, FALSE);
    if (job) CloseHandle(job);
    if (result < 0) return fail_errno(EIO);
    // Ended by Ctrl-C or Ctrl-Break: 128 + the number of SIGINT, as a signal
    // would give elsewhere; any other status that is no exit code (an
    // exception's NTSTATUS) gives 255.
    if (code == 0xC000013AUL) return 128 + 2;
    return code > 0x7fffffffUL ? 255 : static_cast<int>(code);
}

// A child ended by Ctrl-C reports an exit code here, which the launcher
// passes on as its own.
void kyx_plat_end_as_child() {}

}  // extern "C"
