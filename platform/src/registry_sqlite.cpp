#include "registry_sqlite.h"

namespace platform::registry {

namespace {

void check(int rc) {
    if (rc != SQLITE_OK) throw StoreError{rc};
}

// The extended code tells a damaged file from a locked one, and a read-only
// file from a missing folder.
[[noreturn]] void fail(sqlite3 *db, int rc) {
    int extended = sqlite3_extended_errcode(db);
    throw StoreError{(extended & 0xff) == (rc & 0xff) ? extended : rc, nullptr, sqlite3_system_errno(db)};
}

}  // namespace

Statement::Statement(Database &db, const char *sql)
    : owner_(db), sql_(sql), db_(db.handle()), stmt_(db.borrow(sql)) {}

Statement::~Statement() { owner_.giveBack(sql_, stmt_); }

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
    fail(db_, rc);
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

// SQLite gives every connection's page cache room for 20 pages at once and
// links them all when the cache is made, writing to each: some 20 page
// faults at every process's first registry call, for a store whose calls
// touch a few pages. Without that first block, pages are allocated as the
// cache needs them. Only possible before SQLite initialises, hence once,
// before the first connection; when other code in the process has started
// SQLite already, it keeps its settings.
namespace {

void configureSqliteOnce() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)configured;
}

}  // namespace

Database::Database(const std::string &path) {
    configureSqliteOnce();
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A handle comes back even when opening fails; keep its error.
        StoreError error{db_ ? sqlite3_extended_errcode(db_) : rc, nullptr,
                         db_ ? sqlite3_system_errno(db_) : 0};
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
    // The wait comes before any statement: even reading the header can meet
    // another process that is making the file at this moment.
    setBusyTimeout(kBusyTimeoutMs);
    try {
        // FULL syncs the journal and the file at every commit, so that a
        // process killed right after a call returned has lost nothing.
        exec("PRAGMA synchronous=FULL");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Database::~Database() {
    for (auto &[sql, stmt] : kept_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

sqlite3_stmt *Database::borrow(const char *sql) {
    if (auto it = kept_.find(sql); it != kept_.end()) {
        sqlite3_stmt *stmt = it->second;
        kept_.erase(it);
        return stmt;
    }
    sqlite3_stmt *stmt = nullptr;
    // Kept for the life of the connection: SQLite is told so.
    if (int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr); rc != SQLITE_OK)
        fail(db_, rc);
    return stmt;
}

void Database::giveBack(const char *sql, sqlite3_stmt *stmt) {
    // A statement that stopped half-way must not hold its read lock.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    try {
        if (kept_.emplace(sql, stmt).second) return;
    } catch (...) {
        // Out of memory: it is simply not kept.
    }
    sqlite3_finalize(stmt);
}

void Database::exec(const char *sql) {
    if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) fail(db_, rc);
}

std::string Database::text(const char *sql) {
    Statement s(*this, sql);
    if (!s.step()) throw StoreError{SQLITE_INTERNAL};
    return s.text(0);
}

int64_t Database::integer(const char *sql) {
    Statement s(*this, sql);
    if (!s.step()) throw StoreError{SQLITE_INTERNAL};
    return s.integer(0);
}

bool Database::readOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

void Database::setBusyTimeout(int milliseconds) { check(sqlite3_busy_timeout(db_, milliseconds)); }

Transaction::Transaction(Database &db, Mode mode) : db_(db) {
    db_.exec(mode == Mode::Write && !db_.readOnly() ? "BEGIN IMMEDIATE" : "BEGIN");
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
