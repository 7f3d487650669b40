// The file that holds the registry: it alone holds everything, a write of
// what is stored already leaves it alone, a store made by an earlier version
// is brought into it, a file that is no registry (or a damaged one) is named
// and never changed, and a file this process may not write can be read.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/raii.h"
#include "platform/registry.h"
#include "registry_child.h"
#include "registry_scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::UniqueRegKey;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vantry_test::EnvOverride;
using vantry_test::ScratchRegistry;

// Opens the key, or creates it, with full access. A failure is recorded as a nonfatal expectation
// that names the path, and the test goes on with the key as the failed call left it.
UniqueRegKey create(HKEY root, const char *path) {
    UniqueRegKey key;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

// The size counts the terminating NUL, so "value" is stored as 6 bytes.
LSTATUS setText(HKEY key, const char *name, const std::string &text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// The four bytes of value are stored under whatever type the caller gives, so the same bytes can
// go in as REG_DWORD or as REG_BINARY.
LSTATUS setDword(HKEY key, const char *name, DWORD type, DWORD value) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

// Returns "<no key>" or "<no value>" so a missing key and a missing value show up differently in a
// failed expectation. The buffer is 256 bytes but only 255 are offered to the query, so the last
// byte stays zero and the result always ends there, even when the stored data carries no
// terminator.
std::string text(HKEY root, const char *path, const char *name) {
    UniqueRegKey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return "<no key>";
    char data[256] = {};
    DWORD size = sizeof data - 1;
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size) != ERROR_SUCCESS)
        return "<no value>";
    return data;
}

// The first call, with no buffer, only reports the length. The second call gets length + 1 bytes
// so the terminator fits, and must report the same length. Trimming the terminator then gives ""
// when there is no problem to describe.
std::string problem() {
    const DWORD length = PlatformDescribeRegistryProblem(nullptr, 0);
    std::string described(length + 1, '\0');
    EXPECT_EQ(PlatformDescribeRegistryProblem(described.data(), length + 1), length);
    described.resize(length);
    return described;
}

// The whole file is read as raw bytes. A file that cannot be opened yields an empty string,
// because both iterators are already at end of stream.
std::string bytesOf(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files SQLite may keep beside a store, that exist now.
std::vector<std::string> sideFiles(const fs::path &store) {
    std::vector<std::string> found;
    // Each entry is the store's file name plus the suffix; a store named registry.sqlite3 with a
    // log beside it yields "registry.sqlite3-wal".
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        if (fs::exists(store.string() + suffix)) found.push_back(store.filename().string() + suffix);
    return found;
}

// A failed open ends this helper at once through ASSERT_EQ. A failing statement is reported
// together with SQLite's own message.
void runSql(const fs::path &path, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Returns the first column of the first row as text, or "<error>" when the statement cannot be
// prepared or yields no row.
std::string pragma(const fs::path &path, const char *sql) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *stmt = nullptr;
    std::string result = "<error>";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        result = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// store_ is the test's own registry file, reached through store_.path(). Every other file a test
// makes is named after that path.
class RegistryFileTest : public ::testing::Test {
public:
    // Points this process at another store for a while; on leaving, a call
    // on the test's own store closes the other one.
    template <typename F>
    void inStore(const fs::path &path, F &&work) {
        {
            // The override lasts only for this inner block, so work() sees the other store while
            // the create() below reaches the test's own store again.
            EnvOverride env("PLATFORM_REGISTRY", path.string());
            work();
        }
        create(HKEY_CURRENT_USER, "Software");
    }

protected:
    ScratchRegistry store_;
};

// While a key is still open, the store file has no -wal, -shm or -journal file beside it. A plain
// copy of the file answers reads by itself, and a child writer leaves no side files behind when it
// exits.
TEST_F(RegistryFileTest, TheFileAloneHoldsEverythingOnceACallHasReturned) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Whole");
    ASSERT_EQ(setText(key.get(), "Said", "kept in the file"), ERROR_SUCCESS);
    EXPECT_THAT(sideFiles(store_.path()), IsEmpty()) << "while this process still has the store open";

    // A copy of the file alone is the whole registry.
    const fs::path copy = store_.path().string() + ".copy";
    fs::copy_file(store_.path(), copy, fs::copy_options::overwrite_existing);
    inStore(copy, [] { EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Whole", "Said"), "kept in the file"); });
    vantry_test::removeStore(copy);

    // Another process that wrote and ended leaves nothing beside it either.
    vantry_test::Finished writer = vantry_test::waitFor(vantry_test::spawnWriter({"write", "Software\\Whole", "w", "3"}));
    ASSERT_TRUE(vantry_test::exitedCleanly(writer.status)) << writer.status;
    EXPECT_THAT(sideFiles(store_.path()), IsEmpty());
}

TEST_F(RegistryFileTest, WritingWhatIsStoredAlreadyLeavesTheFileUntouched) {
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Same");
    ASSERT_EQ(setText(key.get(), "Name", "value"), ERROR_SUCCESS);
    ASSERT_EQ(setDword(key.get(), "Number", REG_DWORD, 7), ERROR_SUCCESS);
    // The snapshot takes the file's bytes, its modification time and its side files. Comparing two
    // snapshots catches a rewrite even when the bytes come out the same.
    auto snapshot = [this] {
        return std::make_tuple(bytesOf(store_.path()), fs::last_write_time(store_.path()), sideFiles(store_.path()));
    };
    const auto before = snapshot();

    ASSERT_EQ(setText(key.get(), "Name", "value"), ERROR_SUCCESS);
    // Value names are matched without regard to case, so "NUMBER" names the Number value written
    // above, with the same type and data.
    ASSERT_EQ(setDword(key.get(), "NUMBER", REG_DWORD, 7), ERROR_SUCCESS);
    // Creating a key that already exists must not touch the file either.
    create(HKEY_CURRENT_USER, "Software\\Same");
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Same", "Name"), "value");
    EXPECT_TRUE(snapshot() == before);

    // The same bytes under another type are a change.
    ASSERT_EQ(setDword(key.get(), "Number", REG_BINARY, 7), ERROR_SUCCESS);
    EXPECT_FALSE(snapshot() == before);
}

TEST_F(RegistryFileTest, AStoreFromAnEarlierVersionComesOutOfItsLog) {
    // Earlier versions left the file unmarked and their changes in a
    // write-ahead log beside it.
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(store_.path().c_str(), &db), SQLITE_OK);
        // With no checkpoint on close, the rows stay in the -wal file and never reach the main
        // file.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // Keys form a tree through parent ids, and the two roots have parent 0. Names are matched
        // on their folded lower-case column. The value has type 1 (REG_SZ), and its data keeps the
        // trailing NUL.
        const char *sql =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
            "  name TEXT NOT NULL, name_folded TEXT NOT NULL, UNIQUE(parent, name_folded));"
            "CREATE TABLE vals(key_id INTEGER NOT NULL, name TEXT NOT NULL, name_folded TEXT NOT NULL,"
            "  type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key_id, name_folded)) WITHOUT ROWID;"
            "INSERT INTO keys VALUES (1, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),"
            "  (2, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'), (3, 1, 'Software', 'software'),"
            "  (4, 3, 'Earlier', 'earlier');"
            "INSERT INTO vals VALUES (4, 'Kept', 'kept', 1, CAST('from the log' || char(0) AS BLOB));";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        int persist = 1;
        // A persistent WAL keeps the -wal file on disk after close, so the next opener finds the
        // log beside an unmarked main file.
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        sqlite3_close(db);
    }
    // Without a non-empty log there would be nothing to bring in, and the test would prove
    // nothing.
    ASSERT_GT(fs::file_size(store_.path().string() + "-wal"), 0u);

    // Reading the value shows the log's rows were taken in. After that no side file remains, and
    // the journal mode is "delete": a rollback journal that is removed after each transaction.
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Earlier", "Kept"), "from the log");
    EXPECT_THAT(sideFiles(store_.path()), IsEmpty());
    EXPECT_EQ(pragma(store_.path(), "PRAGMA journal_mode"), "delete");
    UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Earlier");
    ASSERT_EQ(setText(key.get(), "Added", "later"), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Earlier", "Added"), "later");
}

TEST_F(RegistryFileTest, AFileThatIsNoUsableRegistryIsNamedAndNeverChanged) {
    struct Case {
        const char *label;
        std::function<void(RegistryFileTest &, const fs::path &)> make;
        const char *what;
        // Only a store that is ours may be changed, so leftAlone is false just for the damaged
        // case.
        bool leftAlone;  // a damaged registry is still ours to change
    };
    const Case cases[] = {
        {"a text file",
         [](RegistryFileTest &, const fs::path &path) {
             // 8192 bytes of 'x' carry no SQLite header at all.
             std::ofstream(path) << std::string(8192, 'x');
         },
         "is not a registry", true},
        {"another program's database",
         [](RegistryFileTest &, const fs::path &path) {
             // A valid SQLite database that has none of the registry's tables.
             runSql(path, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('theirs');");
         },
         "another program's SQLite database", true},
        {"a registry damaged past its first page",
         [](RegistryFileTest &test, const fs::path &path) {
             // A real registry is written first, and then every byte from offset 4096 on is
             // overwritten with 'Z', which keeps the first page whole. size - 4096 assumes the
             // store is longer than one 4096-byte page.
             test.inStore(path, [] {
                 UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Vantry");
                 ASSERT_EQ(setText(key.get(), "Driver", "x"), ERROR_SUCCESS);
             });
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             const size_t size = fs::file_size(path);
             file.seekp(4096);
             file << std::string(size - 4096, 'Z');
         },
         "is damaged", false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own file: .bad0, .bad1, .bad2.
        const fs::path path = store_.path().string() + ".bad" + std::to_string(index++);
        c.make(*this, path);
        const std::string before = bytesOf(path);
        // Both reading and creating must fail with ERROR_REGISTRY_IO_FAILED. The description must
        // quote the path, say what is wrong, and offer an mv command for that path.
        inStore(path, [&] {
            UniqueRegKey key;
            EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vantry", 0, KEY_READ, key.put()),
                      ERROR_REGISTRY_IO_FAILED);
            EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantry\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, key.put(), nullptr),
                      ERROR_REGISTRY_IO_FAILED);
            const std::string described = problem();
            EXPECT_THAT(described, HasSubstr("\"" + path.string() + "\""));
            EXPECT_THAT(described, HasSubstr(c.what));
            EXPECT_THAT(described, HasSubstr("mv \"" + path.string() + "\""));
        });
        // The damaged registry may be repaired, so its bytes are not compared.
        if (c.leftAlone) {
            EXPECT_TRUE(bytesOf(path) == before) << "the file was changed";
            EXPECT_THAT(sideFiles(path), IsEmpty());
        }
        vantry_test::removeStore(path);
    }
    // The last inStore() ended by opening the test's own good store, so the description must be
    // empty again.
    EXPECT_EQ(problem(), "") << "a good store opened since";
}

// ---------------------------------------------------------------- a store it may not write

// How a child process comes to see the store's folder as not writable, run
// between fork and exec; false when this system cannot arrange it.
using Restriction = bool (*)(const char *folder);

// Each step runs only if the one before it succeeded. The process gets its own mount namespace,
// and mounts are made private so nothing spreads back to the parent. The folder is then bound onto
// itself and remounted read-only. This needs root.
bool readOnlyMount(const char *folder) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder, folder, nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Supplementary groups and the group id are dropped before the user id, because once the process
// is no longer root those calls would fail.
bool anotherUsersFile(const char *) {
    constexpr uid_t kNobody = 65534;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// Without root: the file and its folder lose their write permission (the
// test puts it back).
bool readOnlyPermissions(const char *folder) {
    // The file name must match the one probeRestricted() checks and the test creates:
    // registry.sqlite3 inside the folder.
    char file[4096];
    std::snprintf(file, sizeof file, "%s/registry.sqlite3", folder);
    // 0555 leaves the folder readable and enterable but not writable, and 0444 does the same for
    // the file. These changes are real and outlast the child, so the test adds write permission
    // back afterwards.
    return chmod(folder, 0555) == 0 && chmod(file, 0444) == 0;
}

// These exit codes set the child's own failures apart from the probe program's exit status; 127
// marks an exec that failed.
constexpr int kCannotRestrict = 97;
// The other user cannot reach the program or the store at all (a build in a
// folder only its owner may enter): that case says nothing about a store
// that can be read but not written.
constexpr int kUnreachable = 96;

// The child sends its stdout into the pipe, applies the restriction, and checks that the program
// can be run and the store read under it before exec. If the pipe cannot be made, a default
// Finished is returned.
vantry_test::Finished probeRestricted(Restriction restrict, const fs::path &folder) {
    std::vector<std::string> args{vantry_test::programPath("registry_writer"), "probe", "Software\\Plug", "Driver"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string folderText = folder.string();
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        if (!restrict(folderText.c_str())) _exit(kCannotRestrict);
        const std::string store = folderText + "/registry.sqlite3";
        if (access(argv[0], X_OK) != 0 || access(store.c_str(), R_OK) != 0) _exit(kUnreachable);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its write end, or reading the pipe would never see end of file after
    // the child exits.
    close(fds[1]);
    return vantry_test::waitFor({pid, fds[0]});
}

TEST_F(RegistryFileTest, AStoreThatCannotBeWrittenCanStillBeRead) {
    struct Case {
        const char *label;
        Restriction restrict;
    };
    // Root writes whatever its permissions say; it needs a read-only mount
    // or another user to meet a store it may not write.
    std::vector<Case> cases;
    // Permission bits do not stop root, so root gets a read-only mount and a switch to another
    // user; anyone else gets read-only permission bits.
    if (geteuid() == 0)
        cases = {{"read-only mount", &readOnlyMount}, {"another user's file", &anotherUsersFile}};
    else
        cases = {{"read-only file and folder", &readOnlyPermissions}};
    const fs::path folder = store_.path().string() + ".readonly";
    const fs::path path = folder / "registry.sqlite3";
    fs::create_directories(folder);
    // The folder is set to 0755 so that another user can enter it and read the store.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // The store is filled while it can still be written; the restriction applies only inside each
    // child.
    inStore(path, [] {
        UniqueRegKey key = create(HKEY_CURRENT_USER, "Software\\Plug");
        ASSERT_EQ(setText(key.get(), "Driver", "Sim.Camera"), ERROR_SUCCESS);
    });
    const std::string before = bytesOf(path);
    // The override stays in place for the loop, so every child inherits PLATFORM_REGISTRY through
    // execv.
    EnvOverride env("PLATFORM_REGISTRY", path.string());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        vantry_test::Finished probe = probeRestricted(c.restrict, folder);
        // Write permission is put back after each probe, since readOnlyPermissions removed it from
        // the real file and folder. For the other cases this changes nothing.
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        if (WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == kCannotRestrict) {
            ADD_FAILURE() << "this system cannot arrange " << c.label;
            continue;
        }
        if (WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == kUnreachable) {
            std::printf("skipped \"%s\": the build or the store lies where that user cannot reach it\n", c.label);
            continue;
        }
        ASSERT_TRUE(vantry_test::exitedCleanly(probe.status)) << probe.status << "\n" << probe.out;
        // The probe prints five result lines; everything after them, up to a NUL or the end, is
        // the problem description.
        std::istringstream lines(probe.out);
        std::string create, read, same, change, newKey, described;
        std::getline(lines, create);
        std::getline(lines, read);
        std::getline(lines, same);
        std::getline(lines, change);
        std::getline(lines, newKey);
        std::getline(lines, described, '\0');
        // Opening, reading and an identical write all succeed with 0. A real change and a new key
        // both fail with 5, ERROR_ACCESS_DENIED's code.
        EXPECT_EQ(create, "create 0") << "the plug-in opens its key this way to read it";
        EXPECT_EQ(read, "read 0 Sim.Camera");
        EXPECT_EQ(same, "same 0") << "writing what is there changes nothing";
        EXPECT_EQ(change, "change 5");
        EXPECT_EQ(newKey, "newkey 5");
        EXPECT_THAT(described, HasSubstr("\"" + path.string() + "\" cannot be written"));
        EXPECT_TRUE(bytesOf(path) == before) << "the file was changed";
    }
    // The folder is writable again at this point, so the store and its folder can be removed.
    vantry_test::removeStore(path);
    fs::remove_all(folder);
}

}  // namespace
