// Tells whether a file can be opened for reading and how many bytes it holds.
#include "support/getfsize.h"

#include <cstdio>
#include <cstring>

#include "platform/dos.h"

// Opens the file, asks the open handle for its size and closes it; getfsize turns the three
// answers into a size, -1 or the end of the program.
file_size_answer file_size_of(const char* filepath, std::int64_t* size) {
    char file[100];
    // Looks at 100 characters at most: 99 and their NUL just fit, and a longer path is refused.
    const std::size_t len = ::strnlen(filepath, sizeof file);
    if (len >= sizeof file) return file_size_answer::not_readable;
    std::memcpy(file, filepath, len + 1);

    const int fp = dos::open(file, 1 | 0x100);
    if (fp < 0) return file_size_answer::not_readable;
    dos::stat buf{};
    const int ret = dos::fstat(fp, &buf);
    // Closed before ret is tested, so a failed fstat leaves no handle open.
    dos::close(fp);
    if (ret != 0) return file_size_answer::fstat_failed;
    *size = buf.st_size;
    return file_size_answer::size;
}

std::int64_t getfsize(const char* filepath) {
    std::int64_t size = -1;
    switch (file_size_of(filepath, &size)) {
        case file_size_answer::size:
            return size;
        case file_size_answer::not_readable:
            return -1;
        case file_size_answer::fstat_failed:
            break;
    }
    dos::eprintf("%s", getfsize_error);
    dos::exit(1);
}
