// The Windows platform layer on real files (under wine in our runs): what
// the shared procedures rely on, with Windows names and handles.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>

#include "env_store.h"
#include "platform.h"
#include "program_image.h"
#include "stale.h"
#include "test_support.h"

namespace {

std::vector<std::string> listing(int fd) {
    std::vector<std::string> names;
    kyx_plat_list_dir_at(
        fd, [](const char* name, bool is_dir, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(is_dir ? "d:" : "f:") + name);
        },
        &names);
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the system's environment block holds this very entry.
bool system_has(const std::wstring& entry) {
    wchar_t* block = GetEnvironmentStringsW();
    bool found = false;
    for (const wchar_t* p = block; p && *p && !found; p += wcslen(p) + 1) found = entry == p;
    if (block) FreeEnvironmentStringsW(block);
    return found;
}

std::string wide_to_utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

TEST(PlatformWin, PrivateDirectoriesAndFilesThroughHandles) {
    ScratchDir scratch;
    int base = kyx_plat_open_dir(scratch.path().c_str());
    ASSERT_GE(base, 0);
    const char* name = "kyx-J\xc3\xb6rg-\xf0\x9f\x98\x80";  // outside ASCII and outside the first plane
    ASSERT_EQ(kyx_plat_mkdir_at(base, name), 0);
    EXPECT_EQ(kyx_plat_mkdir_at(base, name), -1);
    EXPECT_EQ(kyx_plat_errno(), EEXIST);
    int dir = kyx_plat_open_dir_at(base, name);
    ASSERT_GE(dir, 0);
    EXPECT_TRUE(kyx_plat_fd_is_private_dir(dir)) << "made for the owner alone";

    int fd = kyx_plat_create_new_at(dir, "f");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(kyx_plat_write_all(fd, "hello world", 11), 0);
    kyx_plat_close(fd);
    EXPECT_EQ(kyx_plat_create_new_at(dir, "f"), -1) << "never an existing file";
    EXPECT_EQ(kyx_plat_errno(), EEXIST);

    // Reading at an offset leaves the position where it was.
    fd = kyx_plat_open_read_at(dir, "f");
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    ASSERT_EQ(kyx_plat_read(fd, buf, 5), 5);
    EXPECT_EQ(kyx_plat_read_at(fd, buf, 5, 6), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(kyx_plat_read(fd, buf, 1), 1);
    EXPECT_EQ(buf[0], ' ');
    kyx_plat_file_info info;
    ASSERT_EQ(kyx_plat_fstat(fd, &info), 0);
    EXPECT_EQ(info.size, 11);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.mode, 0755u);
    // Counted from 1970, as the interpreter's stat counts it: the file was
    // written just now.
    EXPECT_LE(std::llabs(info.mtime_ns / 1000000000 - static_cast<long long>(time(nullptr))), 120);
    kyx_plat_close(fd);

    ASSERT_EQ(kyx_plat_rename_at(dir, "f", "g"), 0);
    ASSERT_EQ(kyx_plat_mkdir_at(dir, "sub"), 0);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"d:sub", "f:g"}));

    // Read by name, a whole path at a time, as a stat through handles reads
    // it; nothing on the way may be other than a directory.
    fd = kyx_plat_create_new_at(dir, "sub\\h");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(kyx_plat_write_all(fd, "heron", 5), 0);
    kyx_plat_close(fd);
    for (const char* same : {"g", "sub/h", "sub\\h", "sub"}) {
        kyx_plat_file_info by_handle, by_name;
        ASSERT_EQ(kyx_plat_stat_at(dir, same, &by_handle), 0) << same;
        ASSERT_EQ(kyx_plat_stat_kind_at(dir, same, &by_name), 0) << same;
        EXPECT_EQ(by_name.size, by_handle.size) << same;
        EXPECT_EQ(by_name.mtime_ns, by_handle.mtime_ns) << same;
        EXPECT_EQ(by_name.regular, by_handle.regular) << same;
        EXPECT_EQ(by_name.mode, by_handle.mode) << same;
    }
    struct {
        const char* name;
        int error;
    } refused[] = {{"g/x", ENOTDIR}, {"sub/../g", EINVAL}, {"sub//h", EINVAL}, {"none", ENOENT}, {"none/h", ENOENT},
                   {"sub/none", ENOENT}};
    for (const auto& c : refused) {
        kyx_plat_file_info info;
        EXPECT_EQ(kyx_plat_stat_kind_at(dir, c.name, &info), -1) << c.name;
        EXPECT_EQ(kyx_plat_errno(), c.error) << c.name;
    }

    // The path through the handle reaches the same file.
    char path[4096];
    ASSERT_EQ(kyx_plat_fd_path(dir, "g", path, sizeof path), 0);
    EXPECT_NE(std::string(path).find(name), std::string::npos) << path;
    fd = kyx_plat_open_read(path);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(kyx_plat_read(fd, buf, sizeof buf), 11);
    kyx_plat_close(fd);

    // Locks: a second handle on the same directory waits its turn, so here
    // only the release is seen to work.
    EXPECT_EQ(kyx_plat_lock(dir), 0);
    EXPECT_EQ(kyx_plat_unlock(dir), 0);

    kyx_plat_close(dir);
    kyx_remove_tree_at(base, name);
    EXPECT_EQ(listing(base), std::vector<std::string>{});
    kyx_plat_close(base);
}

// A tree's check reads one name after another under one directory handle,
// and what it learns of the directory is kept between them: that belongs to
// the handle, not to its value, which a later directory may be given.
TEST(PlatformWin, StatByNameReadsTheDirectoryNowHeld) {
    ScratchDir scratch;
    int base = kyx_plat_open_dir(scratch.path().c_str());
    ASSERT_GE(base, 0);
    const struct {
        const char* name;
        const char* text;
    } trees[] = {{"one", "owl"}, {"two", "heron"}};
    for (const auto& t : trees) {
        ASSERT_EQ(kyx_plat_mkdir_at(base, t.name), 0);
        int dir = kyx_plat_open_dir_at(base, t.name);
        ASSERT_GE(dir, 0);
        ASSERT_EQ(kyx_plat_mkdir_at(dir, "a"), 0);
        int fd = kyx_plat_create_new_at(dir, "a\\f");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(kyx_plat_write_all(fd, t.text, strlen(t.text)), 0);
        kyx_plat_close(fd);
        kyx_plat_close(dir);
    }
    kyx_plat_file_info info;
    int one = kyx_plat_open_dir_at(base, "one");
    ASSERT_EQ(kyx_plat_stat_kind_at(one, "a/f", &info), 0);
    EXPECT_EQ(info.size, 3);
    kyx_plat_close(one);
    int two = kyx_plat_open_dir_at(base, "two");
    ASSERT_EQ(two, one) << "the handle's value comes back, as this check needs";
    ASSERT_EQ(kyx_plat_stat_kind_at(two, "a/f", &info), 0);
    EXPECT_EQ(info.size, 5);
    // A name through what is now a file is refused, though that was a
    // directory for the name before.
    kyx_remove_tree_at(two, "a");
    int fd = kyx_plat_create_new_at(two, "a");
    ASSERT_GE(fd, 0);
    kyx_plat_close(fd);
    EXPECT_EQ(kyx_plat_stat_kind_at(two, "a/f", &info), -1);
    kyx_plat_close(two);
    kyx_remove_tree_at(base, "one");
    kyx_remove_tree_at(base, "two");
    kyx_plat_close(base);
}

TEST(PlatformWin, DirectoryOthersMayWriteIsNotPrivate) {
    ScratchDir scratch;
    std::wstring wpath = std::wstring(scratch.path().begin(), scratch.path().end()) + L"\\open";
    // Everyone may add files: the kind of directory another user could plant.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    ASSERT_TRUE(CreateDirectoryW(wpath.c_str(), nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_EQ(SetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                    nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(sd);
    int fd = kyx_plat_open_dir(wide_to_utf8(wpath).c_str());
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(kyx_plat_fd_is_private_dir(fd));
    kyx_plat_close(fd);
}

TEST(PlatformWin, SelfAndProcesses) {
    char self[4096];
    ASSERT_GT(kyx_plat_self_exe(self, sizeof self), 0);
    EXPECT_NE(std::string(self).find("kyx-unit-tests.exe"), std::string::npos) << self;
    EXPECT_EQ(kyx_plat_self_exe(self, 4), -1) << "a path that does not fit is refused, not cut";
    char login[256];
    EXPECT_GT(kyx_plat_login_name(login, sizeof login), 0);

    EXPECT_TRUE(kyx_plat_process_alive(kyx_plat_pid()));
    EXPECT_NE(kyx_plat_process_start(kyx_plat_pid()), 0u);
    EXPECT_NE(kyx_plat_unique(), kyx_plat_unique());

    // The image reader finds where this (unstripped) program ends: its
    // symbol table included, nothing after it.
    int fd = kyx_plat_open_self();
    ASSERT_GE(fd, 0);
    kyx_plat_file_info info;
    ASSERT_EQ(kyx_plat_fstat(fd, &info), 0);
    EXPECT_EQ(kyx_image_end(fd), info.size);
    // Mapped from any offset (a mapping stays for the life of the process,
    // and keeps its file from being removed: this file stays anyway).
    const unsigned char* mapped = kyx_plat_map_read(fd, 70000, 2);
    unsigned char direct[2];
    ASSERT_NE(mapped, nullptr);
    ASSERT_EQ(kyx_plat_read_at(fd, direct, 2, 70000), 2);
    EXPECT_EQ(memcmp(mapped, direct, 2), 0);
    kyx_plat_close(fd);
}

TEST(PlatformWin, SpawnReportsStatusAndFailure) {
    char cmd[] = "C:\\windows\\system32\\cmd.exe";
    char c[] = "/c", exit3[] = "exit 3";
    char* argv[] = {cmd, c, exit3, nullptr};
    EXPECT_EQ(kyx_plat_spawn_wait(cmd, argv), 3);
    char missing[] = "C:\\no\\such\\program.exe";
    char* none[] = {missing, nullptr};
    EXPECT_EQ(kyx_plat_spawn_wait(missing, none), -1);
    EXPECT_EQ(kyx_plat_errno(), ENOENT);
}

// The store's changes reach the C runtime's environment (which an embedded
// interpreter reads at its start) and the system's (which its children get):
// a variable set anew, one changed to text beyond the ANSI code page, one
// set empty, and one the store no longer has.
TEST(PlatformWin, ExportedEnvironmentFollowsTheStore) {
    _wputenv(L"KYX_T_GONE=1");
    _wputenv(L"KYX_T_CHANGED=old");
    kyx_unsetenv("KYX_T_GONE");
    kyx_setenv("KYX_T_CHANGED", "new \xc3\xa9\xe2\x98\xba");
    kyx_setenv("KYX_T_NEW", "fresh");
    kyx_setenv("KYX_T_EMPTY", "");
    ASSERT_EQ(kyx_plat_export_environ(), 0);

    EXPECT_EQ(getenv("KYX_T_GONE"), nullptr);
    EXPECT_FALSE(system_has(L"KYX_T_GONE=1"));
    ASSERT_NE(getenv("KYX_T_NEW"), nullptr);
    EXPECT_STREQ(getenv("KYX_T_NEW"), "fresh");
    EXPECT_TRUE(system_has(L"KYX_T_NEW=fresh"));
    ASSERT_NE(_wgetenv(L"KYX_T_CHANGED"), nullptr);
    EXPECT_EQ(std::wstring(_wgetenv(L"KYX_T_CHANGED")), L"new \u00e9\u263a");
    EXPECT_TRUE(system_has(L"KYX_T_CHANGED=new \u00e9\u263a"));
    EXPECT_TRUE(system_has(L"KYX_T_EMPTY="));

    for (const char* name : {"KYX_T_CHANGED", "KYX_T_NEW", "KYX_T_EMPTY"}) kyx_unsetenv(name);
    ASSERT_EQ(kyx_plat_export_environ(), 0);
    EXPECT_EQ(getenv("KYX_T_NEW"), nullptr);
    EXPECT_FALSE(system_has(L"KYX_T_EMPTY="));
    EXPECT_FALSE(system_has(L"KYX_T_NEW=fresh"));
    EXPECT_EQ(_wgetenv(L"KYX_T_CHANGED"), nullptr);
}
