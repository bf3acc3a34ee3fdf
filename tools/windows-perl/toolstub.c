/* toolstub.c: a Windows program that stands in for a Linux cross tool
   (gcc, ar, dlltool, ...) inside wine. Copied under the tool's name; a call
   becomes a request file in spool\ beside the stub, handed to the Linux
   helper toolrun.pl. Wine starts Linux programs but cannot wait for them,
   read their exit code or pass their pipes on, so the helper writes the
   tool's output and exit code to files that the stub polls for and copies
   back. Only the Z: drive (the Linux root) is used to reach the helper. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <io.h>
#include <fcntl.h>

#define PERL_PROGRAM L"Z:\\usr\\bin\\perl"
/* A tool that runs longer than this is taken for lost. */
#define GIVE_UP_MS (60u * 60u * 1000u)

static void die(const char *what, const wchar_t *detail)
{
    fprintf(stderr, "toolstub: %s%s%ls (error %lu)\n", what, detail ? ": " : "",
            detail ? detail : L"", GetLastError());
    exit(127);
}

static char *to_utf8(const wchar_t *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *out = malloc(size > 0 ? size : 1);
    if (!out || size <= 0 || !WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL))
        die("cannot convert an argument to UTF-8", text);
    return out;
}

/* Writes a NUL-terminated field; the request is a list of them. */
static void put_field(FILE *f, const wchar_t *text)
{
    char *bytes = to_utf8(text);
    fwrite(bytes, 1, strlen(bytes) + 1, f);
    free(bytes);
}

/* Copies a whole file to an output stream, in binary. */
static void copy_out(const wchar_t *path, FILE *to)
{
    FILE *f = _wfopen(path, L"rb");
    char buffer[65536];
    size_t n;
    if (!f)
        return;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        fwrite(buffer, 1, n, to);
    fclose(f);
    fflush(to);
}

/* Z:\a\b -> /a/b: the helper is a Linux program and takes Linux paths. */
static wchar_t *linux_path(const wchar_t *windows_path)
{
    size_t n = wcslen(windows_path);
    wchar_t *out = malloc((n + 1) * sizeof *out);
    if (n < 3 || towupper(windows_path[0]) != L'Z' || windows_path[1] != L':')
        die("the build tree must be reached through drive Z:", windows_path);
    wcscpy(out, windows_path + 2);
    for (wchar_t *p = out; *p; p++)
        if (*p == L'\\')
            *p = L'/';
    return out;
}

static int start_helper(const wchar_t *helper, const wchar_t *request)
{
    size_t size = wcslen(helper) + wcslen(request) + 32;
    wchar_t *command = malloc(size * sizeof *command);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    /* Wine hands these words to the Linux program as its argv. */
    swprintf(command, size, L"perl \"%ls\" \"%ls\"", helper, request);
    for (int attempt = 0; attempt < 5; attempt++) {
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        if (CreateProcessW(PERL_PROGRAM, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            free(command);
            return 1;
        }
        Sleep(200 * (attempt + 1)); /* wine's process start fails now and then */
    }
    free(command);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    wchar_t self[MAX_PATH * 4], dir[MAX_PATH * 4], tool[MAX_PATH], cwd[MAX_PATH * 4];
    wchar_t base[MAX_PATH * 4], path[MAX_PATH * 4 + 16], final_path[MAX_PATH * 4 + 16];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4)
        die("cannot find its own path", NULL);
    wcscpy(dir, self);
    wchar_t *slash = wcsrchr(dir, L'\\');
    if (!slash)
        die("odd own path", self);
    *slash = 0;
    wcsncpy(tool, slash + 1, MAX_PATH - 1);
    tool[MAX_PATH - 1] = 0;
    wchar_t *dot = wcsrchr(tool, L'.');
    if (dot && _wcsicmp(dot, L".exe") == 0)
        *dot = 0;
    if (!GetCurrentDirectoryW(MAX_PATH * 4, cwd))
        die("cannot read the current directory", NULL);

    /* A name no other call uses: the process id is unique among the living. */
    swprintf(base, MAX_PATH * 4, L"%ls\\spool\\%lu-%llu", dir, GetCurrentProcessId(),
             (unsigned long long)GetTickCount64());
    swprintf(path, MAX_PATH * 4 + 16, L"%ls.tmp", base);
    FILE *req = _wfopen(path, L"wb");
    if (!req)
        die("cannot write the request", path);
    put_field(req, tool);
    put_field(req, cwd);
    for (int i = 1; i < argc; i++)
        put_field(req, argv[i]);
    if (fclose(req) != 0)
        die("cannot write the request", path);
    swprintf(final_path, MAX_PATH * 4 + 16, L"%ls.req", base);
    if (!MoveFileW(path, final_path))
        die("cannot place the request", final_path);

    wchar_t helper[MAX_PATH * 4 + 16];
    swprintf(helper, MAX_PATH * 4 + 16, L"%ls\\toolrun.pl", dir);
    wchar_t *helper_linux = linux_path(helper), *request_linux = linux_path(final_path);
    if (!start_helper(helper_linux, request_linux))
        die("cannot start the Linux helper", helper);

    /* The helper writes the exit code last, under its final name. */
    swprintf(path, MAX_PATH * 4 + 16, L"%ls.rc", base);
    DWORD waited = 0, step = 1;
    FILE *rc;
    while (!(rc = _wfopen(path, L"rb"))) {
        if (waited > GIVE_UP_MS) {
            fwprintf(stderr, L"toolstub: no answer from the helper for %ls\n", tool);
            return 127;
        }
        Sleep(step);
        waited += step;
        if (step < 20)
            step++;
    }
    int code = 127;
    if (fscanf(rc, "%d", &code) != 1)
        code = 127;
    fclose(rc);

    wchar_t out[MAX_PATH * 4 + 16];
    swprintf(out, MAX_PATH * 4 + 16, L"%ls.out", base);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    copy_out(out, stdout);
    DeleteFileW(out);
    swprintf(out, MAX_PATH * 4 + 16, L"%ls.err", base);
    copy_out(out, stderr);
    DeleteFileW(out);
    DeleteFileW(path);
    return code;
}
