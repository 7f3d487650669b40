// Names for the files of a run: "<prefix>_0001", "<prefix>_0002", ... in the
// output folder, skipping every name that a .fits or .png already has, so
// that nothing is ever overwritten.
#pragma once

#include <filesystem>
#include <string>

namespace host {

class OutputNamer {
public:
    // Creates the folder when missing. Throws HostError.
    OutputNamer(std::filesystem::path directory, std::string prefix);
    // The next free name, without extension.
    std::filesystem::path next();

private:
    std::filesystem::path directory_;
    std::string prefix_;
    int counter_ = 0;
};

}  // namespace host
