#include "registry_store.h"

#include <cstring>
#include <set>

#include "registry_tree.h"

namespace platform::registry {

namespace {

// Marks an SQLite file as a registry ("VNTR"), so that no other program's
// database is ever taken for one.
constexpr int64_t kApplicationId = 0x564E5452;
constexpr int64_t kSchemaVersion = 1;

const char kForeign[] = "is not a registry: it is another program's SQLite database";

enum class Kind {
    Empty,            // a new file: nothing in it yet
    Registry,         // marked as ours
    EarlierRegistry,  // ours, from a version that did not mark its files
    Foreign,
};

// Runs inside the caller's transaction.
Kind classify(Database &db) {
    const int64_t id = db.integer("PRAGMA application_id");
    if (id == kApplicationId) return Kind::Registry;
    if (id != 0) return Kind::Foreign;
    // A write transaction on a new file already counts its first page.
    if (db.integer("PRAGMA page_count") <= 1 && db.integer("SELECT count(*) FROM sqlite_schema") == 0)
        return Kind::Empty;
    Statement tables(db, "SELECT name FROM sqlite_schema WHERE type = 'table'");
    std::set<std::string> names;
    while (tables.step()) names.insert(tables.text(0));
    names.erase("sqlite_sequence");  // kept by SQLite for AUTOINCREMENT
    return names == std::set<std::string>{"keys", "vals"} ? Kind::EarlierRegistry : Kind::Foreign;
}

// Earlier versions kept their changes in a log beside the file, so that the
// file alone held nothing. Leaving that mode moves everything into the file.
// It needs the store to itself: while another process still has it open
// in that mode the switch waits for a later start, rather than for the
// other process.
void leaveWriteAheadLog(Database &db) {
    if (db.text("PRAGMA journal_mode") != "wal") return;
    db.setBusyTimeout(0);
    try {
        db.text("PRAGMA journal_mode=DELETE");
    } catch (const StoreError &error) {
        if ((error.code & 0xff) != SQLITE_BUSY && (error.code & 0xff) != SQLITE_LOCKED) throw;
    }
    db.setBusyTimeout(kBusyTimeoutMs);
}

void mark(Database &db) {
    db.exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    db.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
}

Kind classifyForReading(Database &db) {
    Transaction read(db, Transaction::Mode::Read);
    Kind kind = classify(db);
    read.commit();
    return kind;
}

}  // namespace

std::unique_ptr<Database> openStore(const std::string &path) {
    auto db = std::make_unique<Database>(path);
    Kind kind = classifyForReading(*db);
    if (kind == Kind::Foreign) throw StoreError{SQLITE_NOTADB, kForeign};
    if (db->readOnly()) {
        // Readable as it is; only a new registry would need writing.
        if (kind == Kind::Empty) throw StoreError{SQLITE_READONLY};
        return db;
    }
    if (kind != Kind::Empty) leaveWriteAheadLog(*db);
    if (kind != Kind::Registry) {
        // Another process may be making the same new file: look again once
        // the write lock is ours.
        Transaction write(*db, Transaction::Mode::Write);
        switch (classify(*db)) {
            case Kind::Registry:
                break;
            case Kind::Empty:
                Tree(*db).createSchema();
                mark(*db);
                break;
            case Kind::EarlierRegistry:
                mark(*db);
                break;
            case Kind::Foreign:
                throw StoreError{SQLITE_NOTADB, kForeign};
        }
        write.commit();
    }
    return db;
}

std::string describeStoreProblem(const std::string &path, const StoreError &error) {
    std::string what;
    bool moveAside = false;
    const std::string system = error.systemError ? std::string(": ") + std::strerror(error.systemError) : "";
    switch (error.code & 0xff) {
        case SQLITE_NOTADB:
            what = error.reason ? error.reason
                                : "is not a registry: it is damaged, or it is some other kind of file";
            moveAside = true;
            break;
        case SQLITE_CORRUPT:
            what = "is damaged";
            moveAside = true;
            break;
        case SQLITE_READONLY:
            what = "cannot be written (a read-only file or folder, or another user's file): "
                   "settings can be read but not changed";
            break;
        case SQLITE_CANTOPEN:
            what = "cannot be opened" + system;
            break;
        case SQLITE_IOERR:
            what = "cannot be read or written" + system;
            break;
        case SQLITE_FULL:
            what = "cannot grow: the disk is full";
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            what = "is kept locked by another process";
            break;
        default:
            what = std::string("cannot be used (") + sqlite3_errstr(error.code) + ")";
            break;
    }
    std::string text = "The registry file \"" + path + "\" " + what + ".";
    if (moveAside)
        text += " Move it aside, for example with\n    mv \"" + path + "\" \"" + path +
                ".bad\"\nand run the command again: a new, empty registry is made in its place, "
                "and the drivers must then be registered again.";
    return text;
}

}  // namespace platform::registry
