// The host the Windows launcher carries in its tests, in place of the
// interpreter host: it prints what it was given, one item a line, and exits
// with the status named by KYX_TEST_STATUS (after KYX_TEST_SLEEP
// milliseconds, when set).
//
//   program HEX         its own path (the system's answer)
//   lib TEXT            what the test library says
//   arg HEX             each argument, as the C runtime cut the command line
//   env HEX             each KYX_* variable and PATH, as NAME=value
//
// HEX is the UTF-8 text in hexadecimal, so any text survives the console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

extern "C" __declspec(dllimport) const char* kyx_test_lib_greeting();

static std::string utf8(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

static void put(std::string& out, const char* label, const std::string& text, bool hex = true) {
    out += label;
    out += ' ';
    if (!hex) {
        out += text;
    } else {
        static const char digits[] = "0123456789abcdef";
        for (unsigned char c : text) out += digits[c >> 4], out += digits[c & 15];
    }
    out += '\n';
}

static bool wanted(const wchar_t* entry) {
    return !_wcsnicmp(entry, L"KYX_", 4) || !_wcsnicmp(entry, L"PATH=", 5);
}

int wmain(int argc, wchar_t** argv) {
    std::string out;
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    put(out, "program", n ? utf8(self) : "");
    put(out, "lib", kyx_test_lib_greeting(), false);
    for (int i = 0; i < argc; ++i) put(out, "arg", utf8(argv[i]));
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1)
        if (wanted(e)) put(out, "env", utf8(e));
    FreeEnvironmentStringsW(block);

    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);

    wchar_t value[32];
    if (GetEnvironmentVariableW(L"KYX_TEST_SLEEP", value, 32)) Sleep(static_cast<DWORD>(_wtoi(value)));
    return GetEnvironmentVariableW(L"KYX_TEST_STATUS", value, 32) ? _wtoi(value) : 0;
}
