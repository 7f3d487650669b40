#include "registry_sqlite.h"

namespace platform::registry {

namespace {

// Long enough to outlast another process's largest transaction; a registry
// call is a handful of rows, so this is only ever reached when the other
// side is stuck.
constexpr int kBusyTimeoutMs = 10000;

void check(int rc) {
    if (rc != SQLITE_OK) throw StoreError{rc};
}

}  // namespace

Statement::Statement(sqlite3 *db, const char *sql) : db_(db) {
    check(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement &Statement::bind(int index, int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement &Statement::bind(int index, std::string_view text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindBlob(int index, const void *data, size_t size) {
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    static const char empty = 0;
    check(sqlite3_bind_blob64(stmt_, index, data ? data : &empty, size, SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError{rc};
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
    auto p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::vector<uint8_t> Statement::blob(int column) const {
    auto p = static_cast<const uint8_t *>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

Database::Database(const std::string &path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db_);  // a handle comes back even when opening fails
        db_ = nullptr;
        throw StoreError{rc};
    }
    try {
        sqlite3_extended_result_codes(db_, 1);
        check(sqlite3_busy_timeout(db_, kBusyTimeoutMs));
        // WAL lets readers go on while another process writes; FULL syncs the
        // log at every commit, so a process killed right after a call
        // returned has lost nothing it wrote.
        Statement mode(db_, "PRAGMA journal_mode=WAL");
        if (!mode.step() || mode.text(0) != "wal") throw StoreError{SQLITE_CANTOPEN};
        exec("PRAGMA synchronous=FULL");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char *sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

Transaction::Transaction(Database &db, Mode mode) : db_(db) {
    db_.exec(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = true;
}

Transaction::~Transaction() {
    if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    open_ = false;
}

}  // namespace platform::registry
