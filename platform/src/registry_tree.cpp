#include "registry_tree.h"

#include <cstring>

namespace platform::registry {

std::string fold(std::string_view name) {
    std::string out(name);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> splitPath(const char *path) {
    std::vector<std::string> parts;
    if (!path) return parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (!part.empty()) parts.emplace_back(part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

void Tree::createSchema() {
    // AUTOINCREMENT keeps the ids of deleted keys from coming back.
    db_.exec(
        "CREATE TABLE IF NOT EXISTS keys("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  parent INTEGER NOT NULL,"
        "  name TEXT NOT NULL,"
        "  name_folded TEXT NOT NULL,"
        "  UNIQUE(parent, name_folded));"
        "CREATE TABLE IF NOT EXISTS vals("
        "  key_id INTEGER NOT NULL,"
        "  name TEXT NOT NULL,"
        "  name_folded TEXT NOT NULL,"
        "  type INTEGER NOT NULL,"
        "  data BLOB NOT NULL,"
        "  PRIMARY KEY(key_id, name_folded)) WITHOUT ROWID;"
        "INSERT OR IGNORE INTO keys(id, parent, name, name_folded) VALUES"
        "  (1, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),"
        "  (2, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine');");
}

bool Tree::exists(KeyId key) {
    Statement s(db_, "SELECT 1 FROM keys WHERE id = ?");
    s.bind(1, key);
    return s.step();
}

std::optional<KeyId> Tree::find(KeyId from, const std::vector<std::string> &path) {
    Statement s(db_, "SELECT id FROM keys WHERE parent = ? AND name_folded = ?");
    KeyId at = from;
    for (const std::string &part : path) {
        s.reset();
        s.bind(1, at).bind(2, fold(part));
        if (!s.step()) return std::nullopt;
        at = s.integer(0);
    }
    return at;
}

KeyId Tree::create(KeyId from, const std::vector<std::string> &path, bool &created) {
    created = false;
    Statement lookup(db_, "SELECT id FROM keys WHERE parent = ? AND name_folded = ?");
    Statement insert(db_,
                     "INSERT INTO keys(parent, name, name_folded) VALUES(?, ?, ?) RETURNING id");
    KeyId at = from;
    for (const std::string &part : path) {
        lookup.reset();
        lookup.bind(1, at).bind(2, fold(part));
        if (lookup.step()) {
            at = lookup.integer(0);
            continue;
        }
        insert.reset();
        insert.bind(1, at).bind(2, part).bind(3, fold(part));
        if (!insert.step()) throw StoreError{SQLITE_INTERNAL};
        at = insert.integer(0);
        insert.run();
        created = true;
    }
    return at;
}

std::vector<std::string> Tree::children(KeyId key) {
    Statement s(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY name_folded");
    s.bind(1, key);
    std::vector<std::string> names;
    while (s.step()) names.push_back(s.text(0));
    return names;
}

bool Tree::hasChildren(KeyId key) {
    Statement s(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    s.bind(1, key);
    return s.step();
}

void Tree::remove(KeyId key) {
    Statement values(db_, "DELETE FROM vals WHERE key_id = ?");
    values.bind(1, key).run();
    Statement self(db_, "DELETE FROM keys WHERE id = ?");
    self.bind(1, key).run();
}

std::optional<Value> Tree::value(KeyId key, std::string_view name) {
    Statement s(db_,
                "SELECT name, type, data FROM vals WHERE key_id = ? AND name_folded = ?");
    s.bind(1, key).bind(2, fold(name));
    if (!s.step()) return std::nullopt;
    return Value{s.text(0), static_cast<uint32_t>(s.integer(1)), s.blob(2)};
}

std::optional<Value> Tree::valueAt(KeyId key, int64_t index) {
    Statement s(db_,
                "SELECT name, type, data FROM vals WHERE key_id = ? ORDER BY name_folded "
                "LIMIT 1 OFFSET ?");
    s.bind(1, key).bind(2, index);
    if (!s.step()) return std::nullopt;
    return Value{s.text(0), static_cast<uint32_t>(s.integer(1)), s.blob(2)};
}

void Tree::setValue(KeyId key, std::string_view name, uint32_t type, const void *data,
                    size_t size) {
    // Writing what is already there leaves the file untouched.
    if (auto old = value(key, name); old && old->type == type && old->data.size() == size &&
                                     (size == 0 || std::memcmp(old->data.data(), data, size) == 0))
        return;
    // Overwriting keeps the name's first spelling, as for keys.
    Statement s(db_,
                "INSERT INTO vals(key_id, name, name_folded, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(key_id, name_folded) DO UPDATE SET type = excluded.type, "
                "data = excluded.data");
    s.bind(1, key).bind(2, name).bind(3, fold(name)).bind(4, int64_t{type}).bindBlob(5, data, size);
    s.run();
}

bool Tree::removeValue(KeyId key, std::string_view name) {
    Statement s(db_, "DELETE FROM vals WHERE key_id = ? AND name_folded = ? RETURNING 1");
    s.bind(1, key).bind(2, fold(name));
    bool removed = s.step();
    s.run();
    return removed;
}

}  // namespace platform::registry
