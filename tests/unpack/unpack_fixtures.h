// Archives for the end-to-end tests of devade-unpack, made by our writer,
// and the tool started on them as a process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/archive_builder.h"

namespace unpack_test {

using test_support::RunResult;

// 2020-06-15 10:20:30 as an MS-DOS stamp.
constexpr std::uint32_t STAMP = (40u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;

zuk::Bytes bytes_of(const std::string& text);
zuk::Entry file_entry(const std::string& name, const std::string& content, std::uint32_t stamp = STAMP);
zuk::Entry directory_entry(const std::string& name);
zuk::Bytes archive_of(std::vector<zuk::Entry> entries, const std::string& comment = "");

// The module's own executable with the archive behind it.
zuk::Bytes elf_sfx(const zuk::Bytes& archive);
// A 512-byte MZ stub with the archive behind it.
zuk::Bytes mz_sfx(const zuk::Bytes& archive);

void write_bytes(const std::string& path, const zuk::Bytes& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Every path below `dir`, relative, sorted; directories end in "/".
std::vector<std::string> tree_of(const std::string& dir);

// devade-unpack with `args`, in `cwd`, with `input` on standard input (or
// none at all when `input` is empty).
RunResult unpack(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& input = "");

// The same as a child that keeps root's power over file permissions out
// (for a read-only directory), with standard input from /dev/null.
RunResult unpack_without_override(const std::vector<std::string>& args, const std::string& cwd);

// A test with a fresh directory of its own, left behind when the test fails.
class ScratchTest : public testing::Test {
protected:
    void SetUp() override { dir_ = test_support::make_temp_dir("unpack"); }
    void TearDown() override {
        if (!HasFailure()) test_support::remove_tree(dir_);
    }
    std::string dir_;
};

}  // namespace unpack_test
