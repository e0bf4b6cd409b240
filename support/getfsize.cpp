// Tells whether a file can be opened for reading and how many bytes it holds.
#include "support/getfsize.h"

#include <cstdio>
#include <cstring>

#include "platform/dos.h"

std::int64_t getfsize(const char* filepath) {
    char file[100];
    const std::size_t len = ::strnlen(filepath, sizeof file);
    if (len >= sizeof file) return -1;
    std::memcpy(file, filepath, len + 1);

    const int fp = dos::open(file, 1 | 0x100);
    if (fp < 0) return -1;
    dos::stat buf{};
    const int ret = dos::fstat(fp, &buf);
    if (ret != 0) {
        dos::close(fp);
        dos::printf("getfsize:ERROR - fstat error\n");
        dos::exit(1);
    }
    dos::close(fp);
    return buf.st_size;
}
