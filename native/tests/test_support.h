// Helpers shared by the unit tests: scratch directories, files and a
// private process environment per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A fresh directory, removed with everything below it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
std::string sha1sum_of(const std::string& path);  // what the system's sha1sum says

// Installs its own environment array for each test (heap entries, so
// in-place edits work) and puts the process's array back afterwards; the
// clean-mode decision and the profile start fresh as well.
class EnvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void use_env(const std::vector<std::string>& entries);
    std::vector<std::string> env() const;  // the current entries, in order

private:
    char** saved_ = nullptr;
};
