/*
 * Gives each unit test a private directory, helpers to write and read whole files, a checksum
 * taken from the system's sha1sum, and a fixture that swaps the process environment for an array
 * built on the heap. ScratchDir picks a random name under the temp directory and retries on
 * collision. EnvTest keeps the process's environment pointer in SetUp, resets the profile and
 * clean-mode state, and puts that pointer back in TearDown, so use_env and env rely on SetUp
 * having run.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform.h"
#include "profile.h"
#include "temp_dir.h"

ScratchDir::ScratchDir() {
    // A fresh name: made by this call alone, whatever is already there.
    static std::mt19937_64 rng(std::random_device{}());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // Keeps 48 bits, printed as exactly 12 hex digits, so the name always fits the 32-byte
        // buffer.
        snprintf(name, sizeof name, "kyx-unit-%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        auto path = base / name;
        std::error_code ec;
        // create_directory returns false for a path that already exists, so only a directory made
        // by this call is taken; after 100 failed tries the constructor throws.
        if (std::filesystem::create_directory(path, ec)) {
            // Restricts access to the owner; a failure here is ignored through ec.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
            path_ = path.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Directories a test made unreadable or handed to another user still go.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream state covers both a failed open and a failed write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string rather than an error.
    s << in.rdbuf();
    return s.str();
}

std::string sha1sum_of(const std::string& path) {
    std::string cmd = "/usr/bin/sha1sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[128] = {};
    // Takes only the 40 hex characters that lead sha1sum's output; if the command fails, n may be
    // short or zero.
    size_t n = fread(buf, 1, 40, p);
    pclose(p);
    return std::string(buf, n);
}

void EnvTest::SetUp() {
    saved_ = kyx_plat_environ();
    kyx_use_profile(nullptr);
    kyx_env_clean_forget();
    // Every test starts from an empty environment.
    use_env({});
}

void EnvTest::TearDown() {
    kyx_plat_set_environ(saved_);
    kyx_use_profile(nullptr);
    kyx_env_clean_forget();
}

void EnvTest::use_env(const std::vector<std::string>& entries) {
    // calloc zeroes the extra last slot, which ends the array as environ requires.
    char** array = static_cast<char**>(calloc(entries.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < entries.size(); ++i) array[i] = strdup(entries[i].c_str());
    kyx_plat_set_environ(array);
}

std::vector<std::string> EnvTest::env() const {
    std::vector<std::string> out;
    for (char** e = kyx_plat_environ(); e && *e; ++e) out.emplace_back(*e);
    return out;
}
