// Thin owners for the SQLite objects the registry store is made of. Every
// failure throws StoreError, so that one catch at the API boundary turns any
// of them into the registry's own error code.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::registry {

struct StoreError {
    int code;                      // SQLite result code (extended)
    const char *reason = nullptr;  // what is wrong, when SQLite itself has no word for it
    int systemError = 0;           // the errno behind it, when there is one
};

// Long enough to outlast another process's largest transaction; a registry
// call is a handful of rows, so this is only ever reached when the other
// side is stuck.
constexpr int kBusyTimeoutMs = 10000;

class Database;

// One statement for the span of a registry call. The statement itself is
// prepared once per open store and kept by the Database between calls.
class Statement {
public:
    Statement(Database &db, const char *sql);
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    Statement &bind(int index, int64_t value);
    Statement &bind(int index, std::string_view text);
    Statement &bindBlob(int index, const void *data, size_t size);
    // True while a row is available; false once the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    int64_t integer(int column) const;
    std::string text(int column) const;
    std::vector<uint8_t> blob(int column) const;

private:
    Database &owner_;
    const char *sql_;
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// One open store file, configured for several processes using it at once:
// every commit synced, and a generous wait for the locks. A file this
// process may not write is opened for reading only.
class Database {
public:
    explicit Database(const std::string &path);
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    ~Database();

    sqlite3 *handle() const { return db_; }
    void exec(const char *sql);
    // The single value of a one-row statement such as a PRAGMA query.
    std::string text(const char *sql);
    int64_t integer(const char *sql);
    bool readOnly() const;
    // How long a statement waits for another process's lock.
    void setBusyTimeout(int milliseconds);

    // The prepared statement for sql, kept from an earlier use or prepared
    // now (also while the kept one is in use, by a call within a call).
    sqlite3_stmt *borrow(const char *sql);
    // Back from its use: reset and kept for the next.
    void giveBack(const char *sql, sqlite3_stmt *stmt);

private:
    sqlite3 *db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> kept_;
};

// A transaction for one registry call. Writers take the write lock at BEGIN
// so that they never fail half-way on a lock another process holds; readers
// get one consistent snapshot for the several statements they run. On a
// read-only store a writer runs as a reader: a call that changes nothing
// still succeeds, and a change fails with SQLITE_READONLY.
class Transaction {
public:
    enum class Mode { Read, Write };
    Transaction(Database &db, Mode mode);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void commit();

private:
    Database &db_;
    bool open_ = false;
};

}  // namespace platform::registry
