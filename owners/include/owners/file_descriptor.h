// The owner of a POSIX file descriptor: empty at -1, closed with close().
#pragma once

#include <unistd.h>

#include "owners/unique_resource.h"

namespace platform {

struct FileDescriptorTraits {
    using Handle = int;
    static constexpr Handle invalid() noexcept { return -1; }
    static void close(Handle fd) noexcept { ::close(fd); }
};
using UniqueFd = UniqueResource<FileDescriptorTraits>;

}  // namespace platform
