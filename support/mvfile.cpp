// Moves a text file to another path by copying it line by line, then
// deleting the source. Refuses to overwrite; see mvfile.h for the codes.
#include "support/mvfile.h"

#include <cstring>

#include "platform/dos.h"

namespace {

// Copies `path` into `copy`, refusing a path that does not fit.
bool copy_path(char (&copy)[30], const char* path) {
    const std::size_t len = ::strnlen(path, sizeof copy);
    if (len >= sizeof copy) return false;
    std::memcpy(copy, path, len + 1);
    return true;
}

}  // namespace

short copyfile(const char* origfile, const char* newfile, const char* like) {
    char of[30];
    char nf[30];
    if (!copy_path(of, origfile) || !copy_path(nf, newfile)) return 1;

    if (dos::access(of, 4) != 0) return 1;
    if (dos::access(nf, 2) != -1) return 2;
    dos::stream* ofp = dos::fopen(of, "r");
    if (ofp == nullptr) return 3;
    // The target is never more open than `like`, from its creation on; its
    // owner and its exact permissions follow before a byte is written.
    dos::file_mode mode = dos::default_file_mode;
    if (like != nullptr && dos::mode_of(like, &mode) != 0) {
        dos::fclose(ofp);
        return 5;
    }
    dos::stream* nfp = dos::fopen(nf, "w", mode);
    if (nfp == nullptr) {
        dos::fclose(ofp);
        return 4;
    }
    if (like != nullptr && dos::fcopy_owner(nfp, like) != 0) {
        dos::fclose(ofp);
        dos::fclose(nfp);
        dos::unlink(nf);
        return 5;
    }

    char buf[101];
    std::size_t len = 0;
    bool copied = true;
    while (dos::fgets(buf, sizeof buf, ofp, &len) != nullptr) {
        if (dos::fwrite_text(buf, len, nfp) != 0) {
            copied = false;
            break;
        }
    }
    if (dos::ferror(ofp)) copied = false;
    dos::fclose(ofp);
    if (dos::fsync(nfp) != 0) copied = false;
    if (dos::fclose(nfp) != 0) copied = false;
    if (copied && dos::sync_folder(nf) != 0) copied = false;
    if (!copied) {
        dos::unlink(nf);
        return 5;
    }
    return 0;
}

short mvfile(const char* origfile, const char* newfile) {
    const short copied = copyfile(origfile, newfile);
    if (copied != 0) return copied;
    // copyfile accepted the path, so it is a valid one.
    return dos::unlink(origfile) == 0 ? short{0} : short{6};
}
