// The size of a file.
#pragma once

#include <cstdint>

// The size in bytes of the file at the DOS path `filepath`, or -1 when it
// cannot be opened for reading (missing, a folder, or a path of more than 99
// characters); prints nothing then. Ends the program with
// "getfsize:ERROR - fstat error" when the open file's size cannot be read.
std::int64_t getfsize(const char* filepath);
