// Internal to platform/: the names of the host folders this process looks
// in, each folder listed once, so that a name is found whatever its case at
// a cost that does not grow with the folder.
#pragma once

// Only the platform library's own sources see this folder (its private
// include folder); everything above the DOS services includes platform/dos.h.
#ifndef VANTEL_PLATFORM_INTERNALS
#error "platform/internal/ belongs to the platform library alone: include platform/dos.h"
#endif

#include <cstddef>
#include <string>

#include "host.h"

namespace dos::detail {

// The entry of the host folder `folder` whose name matches `name` whatever
// the case of its ASCII letters; of several, the smallest by byte order that
// fits `found`. `none` when no entry matches or there is no such folder;
// `cannot_list` when the folder cannot be read.
host::search find_name(const char* folder, const char* name, char* found, std::size_t size);

// A change that this process makes to the names in one folder, through the
// host: made before the change, told after it what came of it, so that a
// listing of the folder that was up to date before stays so after, without
// a new listing. A change that fails, or that nothing is told of, leaves the
// listing as it was, and the folder's stamp then decides.
class name_change {
public:
    name_change() = default;

    // Of the name at the host path `path`, in the folder that holds it.
    static name_change of_name(const char* path);
    // Of names in the host folder `folder`.
    static name_change in_folder(const char* folder);

    // The entry at `path`, in this folder, was made (a file created, a file
    // renamed or linked to that name).
    void made(const char* path);
    // The entry at `path` was deleted or renamed away.
    void deleted(const char* path);
    // The names are as they were (a file made and deleted again).
    void kept();

private:
    explicit name_change(std::string folder);
    bool update(const char* path, bool made);

    std::string folder_;
    bool current_ = false;  // the folder's listing was up to date before the change
};

}  // namespace dos::detail
