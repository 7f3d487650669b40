// The key tree and its values as rows of the store:
//   keys(id, parent, name, name_folded)        unique (parent, name_folded)
//   vals(key_id, name, name_folded, type, data) unique (key_id, name_folded)
// Names keep the case they were created with and are matched by their
// folded form. The two roots are rows with parent 0. Key ids are never
// reused, so a handle to a deleted key can tell that its key is gone.
// Every function runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry_sqlite.h"

namespace platform::registry {

using KeyId = int64_t;
constexpr KeyId kCurrentUserRoot = 1;
constexpr KeyId kLocalMachineRoot = 2;

// Registry names compare without regard to ASCII case.
std::string fold(std::string_view name);
// "A\\B\\\\C\\" -> {"A", "B", "C"}; a null path is empty.
std::vector<std::string> splitPath(const char *path);

struct Value {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

class Tree {
public:
    explicit Tree(Database &db) : db_(db) {}

    // Creates the tables and the roots in a store that lacks them.
    void createSchema();

    bool exists(KeyId key);
    std::optional<KeyId> find(KeyId from, const std::vector<std::string> &path);
    // Creates every missing key along the path; `created` tells whether any was.
    KeyId create(KeyId from, const std::vector<std::string> &path, bool &created);
    // Subkey names in their stored case, ordered by folded name.
    std::vector<std::string> children(KeyId key);
    bool hasChildren(KeyId key);
    // Removes a key and its values (the caller has checked it has no subkeys).
    void remove(KeyId key);

    std::optional<Value> value(KeyId key, std::string_view name);
    // The index-th value in folded-name order.
    std::optional<Value> valueAt(KeyId key, int64_t index);
    void setValue(KeyId key, std::string_view name, uint32_t type, const void *data, size_t size);
    bool removeValue(KeyId key, std::string_view name);

private:
    Database &db_;
};

}  // namespace platform::registry
