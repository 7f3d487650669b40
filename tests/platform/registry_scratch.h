// A registry store of a test's own: points PLATFORM_REGISTRY at a new file
// beside the store ctest gave the program (or in the temporary folder) and
// puts the environment back and removes the file when it goes.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vantry_test {

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class EnvOverride {
public:
    EnvOverride(const char *name, const std::optional<std::string> &value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;
    ~EnvOverride() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::filesystem::path scratchFolder() {
    if (const char *given = std::getenv("PLATFORM_REGISTRY"))
        if (auto parent = std::filesystem::path(given).parent_path(); !parent.empty()) return parent;
    return std::filesystem::temp_directory_path();
}

inline void removeStore(const std::filesystem::path &path) {
    std::error_code ignored;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path.string() + suffix, ignored);
}

class ScratchRegistry {
public:
    explicit ScratchRegistry(const std::filesystem::path &folder = scratchFolder())
        : path_(folder / ("scratch-" + std::to_string(getpid()) + "-" +
                          std::to_string(counter()++) + ".sqlite3")),
          env_("PLATFORM_REGISTRY", path_.string()) {
        removeStore(path_);
    }
    ScratchRegistry(const ScratchRegistry &) = delete;
    ScratchRegistry &operator=(const ScratchRegistry &) = delete;
    ~ScratchRegistry() { removeStore(path_); }

    const std::filesystem::path &path() const { return path_; }

private:
    static std::atomic<int> &counter() {
        static std::atomic<int> n{0};
        return n;
    }

    std::filesystem::path path_;
    EnvOverride env_;
};

}  // namespace vantry_test
