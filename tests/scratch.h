// Scratch drive folders for tests: a fresh folder with drives A: and C:
// (and C:\SYSTEM), mapped through VANTEL_DRIVE_A and VANTEL_DRIVE_C.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/test_host.h"

namespace vantel_test {

namespace fs = std::filesystem;

// Shows bytes with \r, \n, \0 and \x1a spelled out, so that a wrong line end
// is visible in a failure message.
std::string escaped(const std::string& bytes);

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

// Every regular file under `dir`, by path relative to it, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir);


class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path root;   // the scratch folder
    fs::path drive_a;
    fs::path drive_c;
    fs::path diary;  // C:\SYSTEM\DIARY.DRY
};

}  // namespace vantel_test
