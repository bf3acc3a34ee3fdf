// Starts the launcher with its output on a pipe, waits until its test host
// has reported (the test gives the host a long KYX_TEST_SLEEP), ends the
// launcher at once and tells whether the host went with it:
//
//   kyx-test-driver LAUNCHER [WORD...]
//
// prints "host gone" when the host's end of the pipe closes within 10 s,
// else "host alive".
#include <windows.h>

#include <cstdio>
#include <string>

static std::string read_until(HANDLE pipe, const char* mark) {
    std::string got;
    char buf[4096];
    DWORD n;
    while (got.find(mark) == std::string::npos && ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n) got.append(buf, n);
    return got;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kyx-test-driver LAUNCHER [WORD...]\n");
        return 2;
    }
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) line += L" " + std::wstring(argv[i]);  // plain words only

    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return 2;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        fprintf(stderr, "cannot start the launcher: %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(write_end);
    if (read_until(read_end, "\nlib ").find("\nlib ") == std::string::npos) {
        fprintf(stderr, "the host never reported\n");
        return 2;
    }

    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
    // The pipe ends when its last writer, the host, is gone.
    for (int waited = 0; waited < 10000; waited += 100) {
        DWORD available = 0;
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) {
            printf("host gone\n");
            return 0;
        }
        char buf[4096];
        DWORD n;
        if (available) ReadFile(read_end, buf, sizeof buf, &n, nullptr);
        Sleep(100);
    }
    printf("host alive\n");
    return 0;
}
