// A small tmpfs mounted over a folder, for the disk troubles a night can
// bring (a full disk, a read-only one). The mount lives in a mount
// namespace of the test process's own, which the host programs it starts
// share and nobody else sees; entering it needs root or user namespaces.
#pragma once

#include <filesystem>
#include <string>

namespace hosttest {

class ScratchDisk {
public:
    // size as tmpfs takes it: "64k", "3m".
    ScratchDisk(std::filesystem::path folder, const std::string &size, bool readOnly = false);
    ~ScratchDisk();
    ScratchDisk(const ScratchDisk &) = delete;
    ScratchDisk &operator=(const ScratchDisk &) = delete;

    // Empty when mounted; otherwise why not.
    const std::string &problem() const { return problem_; }

private:
    std::filesystem::path folder_;
    std::string problem_;
};

}  // namespace hosttest
