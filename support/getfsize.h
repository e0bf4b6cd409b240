// The size of a file.
#pragma once

#include <cstdint>

// What getfsize prints before it ends the program, when the size of a file
// it has open cannot be read; a caller that ends the run its own way prints
// the same.
inline constexpr char getfsize_error[] = "getfsize:ERROR - fstat error\n";

// What file_size_of found.
enum class file_size_answer {
    size,          // the size is given
    not_readable,  // missing, a folder, or a path of more than 99 characters
    fstat_failed,  // opened, but its size could not be read
};

// The size in bytes of the file at the DOS path `filepath`, into `size`,
// printing nothing.
file_size_answer file_size_of(const char* filepath, std::int64_t* size);

// The size in bytes of the file at the DOS path `filepath`, or -1 when it
// cannot be opened for reading (missing, a folder, or a path of more than 99
// characters); prints nothing then. Ends the program with getfsize_error
// when the open file's size cannot be read.
std::int64_t getfsize(const char* filepath);
