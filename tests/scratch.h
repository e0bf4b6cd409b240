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

// File name -> bytes.
using file_map = std::map<std::string, std::string>;

// Shows bytes with \r, \n, \0 and \x1a spelled out, so that a wrong line end
// is visible in a failure message.
std::string escaped(const std::string& bytes);

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

// Every regular file under `dir`, by path relative to it, with its bytes.
file_map files_under(const fs::path& dir);

// Every entry under `dir`, by path relative to it: a regular file with its
// bytes, and a folder, a symbolic link or any other kind of file as "(folder)",
// "(link to TARGET)", "(fifo)" or "(other)". Links are not followed.
file_map entries_under(const fs::path& dir);

// Whether two file maps are equal; if not, the names missing and unexpected,
// and for each file that differs its sizes and the bytes around its first
// difference, escaped. For EXPECT_TRUE(same_files(got, want)).
::testing::AssertionResult same_files(const file_map& got, const file_map& want);

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Both drives as entries_under() sees them, named "A:..." and "C:...".
    file_map both_drives() const;
    // The regular files of both drives alone, as files_under() sees them,
    // named "A:..." and "C:...".
    file_map files_on_both_drives() const;

    // C:\SYSTEM\VANTEL.NEW, where a run writes the new diary that it then
    // renames over the diary.
    fs::path replacement() const { return drive_c / "SYSTEM" / "VANTEL.NEW"; }

    fs::path root;   // the scratch folder
    fs::path drive_a;
    fs::path drive_c;
    fs::path diary;  // C:\SYSTEM\DIARY.DRY

private:
    int kept_stdout_ = -1;
};

}  // namespace vantel_test
