/*
 * Implements registry-style calls on top of SQLite, with the work split between opening a store
 * and using it. Each call turns its handle into a shared connection through StoreOf: the root
 * looks its store up by the current environment, other handles carry theirs. A first open tightens
 * permissions, tests the file, checks the tables and creates missing ones; a damaged file is moved
 * aside and the open is tried once more. Key and value calls then run short prepared statements
 * keyed by the full path. Connection sharing rests on g_openStores under g_storesMutex, and it is
 * what lets RegTransaction cover writes made through other handles.
 */
#include "platform/store/Registry.h"
#include "platform/net/UniqueFd.h"
#include "platform/store/UserDirs.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelio {

// Owned jointly by handles, transactions and running calls; the last owner closes the connection.
// sqlite3_close refuses while statements are unfinalized, so a Statement must go before its store:
// declare the store first in a function, since locals are destroyed in reverse order.
struct RegStore
{
    // sqlite3_open_v2 usually sets this even when it fails, so the destructor also cleans up after
    // a failed open; closing null does nothing.
    sqlite3* db = nullptr;
    ~RegStore() { sqlite3_close(db); }
};

// What a handle points to. The path runs from the root with no leading backslash and is empty for
// the root; it is plain text, so the handle does not pin the row in keys.
struct RegKeyObject
{
    std::shared_ptr<RegStore> store; // null for the predefined root, which finds its store per call
    std::string path;
};

namespace {

RegKeyObject g_currentUser;

// Other tools may hold the file for a moment; the settings are worth waiting for.
std::atomic<int> g_busyTimeoutMs{10000};

// Run on every open, so each statement must be harmless on a store that already has its tables.
// The primary key (key, name) is also the conflict target that RegSetValueEx relies on to replace
// a value.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys (path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS \"values\" (key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE, "
    "type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (key, name));";

struct Finalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// Gives null on any error, with the SQLite code in rc for callers that must tell a busy store from
// a damaged one.
Statement Prepare(sqlite3* db, const char* sql, int* rc = nullptr)
{
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc)
        *rc = result;
    return Statement(result == SQLITE_OK ? statement : nullptr);
}

// The length is passed explicitly, so text need not end in NUL, and SQLITE_TRANSIENT makes SQLite
// copy it, so a temporary may be passed.
void BindText(sqlite3_stmt* statement, int index, std::string_view text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// On failure errno tells why; MoveAside depends on EEXIST meaning that the name is taken.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors suggest that the flag is unsupported; others, EEXIST included, go
    // straight back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
}

// Renames a damaged store and its journals aside, never over an earlier one; `keptAs` receives
// the new name.
bool MoveAside(const std::string& file, std::string& keptAs)
{
    for (int n = 0; n < 1000; ++n) {
        // Tries ".corrupt", then ".corrupt.1" up to ".corrupt.999".
        const std::string target = file + ".corrupt" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (RenameNoReplace(file, target)) {
            // A journal left under the old name would be taken by SQLite as belonging to the fresh
            // store. Keeping the suffix after the new name also keeps it paired with the damaged
            // file.
            for (const char* journal : {"-journal", "-wal"}) {
                if (access((file + journal).c_str(), F_OK) == 0)
                    RenameNoReplace(file + journal, target + journal);
            }
            keptAs = target;
            return true;
        }
        // Only a taken name is a reason to try the next number.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Only Corrupt lets OpenStore move the file; the other failures leave it in place.
enum class OpenResult
{
    Ok,
    Corrupt,
    Busy, // another tool kept it locked past the wait
    Failed
};

OpenResult Classify(int rc)
{
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return OpenResult::Busy;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? OpenResult::Corrupt : OpenResult::Failed;
}

// A table of ours that exists must have our columns; one that does not exist is made later.
OpenResult CheckColumns(sqlite3* db, const char* table, std::initializer_list<const char*> columns)
{
    int rc = SQLITE_OK;
    Statement statement = Prepare(db, "SELECT name FROM pragma_table_info(?1)", &rc);
    if (!statement)
        return Classify(rc);
    BindText(statement.get(), 1, table);
    std::vector<std::string> found;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        found.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    if (rc != SQLITE_DONE)
        return Classify(rc);
    // No rows means no such table. Otherwise each wanted column must be present, in any case and
    // order; extra columns are accepted.
    if (found.empty())
        return OpenResult::Ok;
    for (const char* column : columns) {
        bool present = false;
        for (const std::string& name : found)
            present = present || sqlite3_stricmp(name.c_str(), column) == 0;
        if (!present)
            return OpenResult::Corrupt;
    }
    return OpenResult::Ok;
}

// A file or folder of ours that others may read or write (made by another tool, or copied) is
// made the owner's only; a link is not followed, and what is not ours is left as it is.
void MakePrivate(const std::string& path, int flags, mode_t mode)
{
    const UniqueFd fd(open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen())
        return;
    struct stat info
    {};
    // Checks and change go through one descriptor, so they concern the same file even if the path
    // is replaced meanwhile. With mode 0600, a file at 0644 leaves 0044 and is changed; one at
    // 0400 leaves 0 and keeps its stricter mode.
    if (fstat(fd.Get(), &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 07777 & ~mode) != 0)
        fchmod(fd.Get(), mode);
}

// Sets result only on Ok; on other outcomes the connection is already closed on return, so the
// caller may rename the file.
OpenResult OpenFile(const std::string& file, std::shared_ptr<RegStore>& result)
{
    // SQLite would create the file 0644; make it ourselves so it is 0600 from the start.
    if (const UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)); fd.IsOpen()) {
        // The umask can take bits away from the mode given to open(), so it is set again exactly.
        fchmod(fd.Get(), 0600);
    } else if (errno != EEXIST) {
        return OpenResult::Failed;
    } else {
        MakePrivate(file, 0, 0600); // before SQLite opens it: its journals take the file's mode
    }

    // The descriptors used above are closed by now. Closing one after SQLite has opened the file
    // would drop this process's POSIX locks on it, including SQLite's.
    auto store = std::make_shared<RegStore>();
    if (sqlite3_open_v2(file.c_str(), &store->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return OpenResult::Failed;
    sqlite3_extended_result_codes(store->db, 1);
    sqlite3_busy_timeout(store->db, g_busyTimeoutMs.load());

    int rc = SQLITE_OK;
    // Opening does not yet read the file, so one that is no database shows up here, in the prepare
    // or in the first step; both codes go through Classify.
    Statement check = Prepare(store->db, "PRAGMA quick_check", &rc);
    if (!check)
        return Classify(rc);
    rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW)
        return Classify(rc);
    if (std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)), "ok") != 0)
        return OpenResult::Corrupt;
    // Ends the check's read before the schema is written.
    check.reset();

    // This must precede kSchema: CREATE TABLE IF NOT EXISTS would silently accept a table with
    // other columns.
    for (OpenResult columns : {CheckColumns(store->db, "keys", {"path"}),
                               CheckColumns(store->db, "values", {"key", "name", "type", "data"})}) {
        if (columns != OpenResult::Ok)
            return columns;
    }
    rc = sqlite3_exec(store->db, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return Classify(rc);
    result = std::move(store);
    return OpenResult::Ok;
}

std::mutex g_storesMutex; // guards the two below
std::string g_keptAside;  // the name of the store last kept aside, until taken
std::map<std::string, std::weak_ptr<RegStore>> g_openStores;

// The store of HKEY_CURRENT_USER as the environment names it now; one connection per file while
// any handle on it is open.
std::shared_ptr<RegStore> OpenStore(LONG& error)
{
    // Read on each call, so a changed environment leads the root to another file, while handles
    // opened earlier keep their store.
    const std::string base = XdgConfigHome();
    if (base.empty()) {
        error = ERROR_CANTOPEN;
        return nullptr;
    }
    const std::string folder = base + "/Tolvarin";
    const std::string file = folder + "/registry.sqlite";

    // Held through the whole open, so two callers cannot each make a connection to the same file.
    std::lock_guard lock(g_storesMutex);
    // The map holds weak references and keeps no store open itself; an expired entry is replaced
    // below.
    if (auto store = g_openStores[file].lock())
        return store;
    error = ERROR_CANTOPEN;
    if (!MakeFolders(folder))
        return nullptr;
    MakePrivate(folder, O_DIRECTORY, 0700);
    // The second round opens the fresh file after a damaged one was moved away. If that is found
    // damaged too, the call gives up with ERROR_BADDB.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<RegStore> store;
        switch (OpenFile(file, store)) {
        case OpenResult::Ok:
            g_openStores[file] = store;
            return store;
        case OpenResult::Corrupt:
            error = ERROR_BADDB;
            if (attempt > 0 || !MoveAside(file, g_keptAside))
                return nullptr;
            break;
        case OpenResult::Busy:
            error = ERROR_BUSY;
            return nullptr;
        case OpenResult::Failed:
            return nullptr;
        }
    }
    return nullptr;
}

// error means something only when the result is null; on success it may still hold
// ERROR_INVALID_HANDLE, so callers test the store first.
std::shared_ptr<RegStore> StoreOf(HKEY key, LONG& error)
{
    error = ERROR_INVALID_HANDLE;
    if (!key)
        return nullptr;
    if (key == HKEY_CURRENT_USER)
        return OpenStore(error);
    return key->store;
}

// The path of subKey below base; false for a path with an empty component.
bool JoinPath(const std::string& base, std::string_view subKey, std::string& path)
{
    if (subKey.empty()) {
        path = base;
        return true;
    }
    // For "A\B" the backslash at 1 moves start to 2, and no further one is found, so the path is
    // good. For "A\" start becomes 2, the size, and for "A\\B" the next backslash is at start
    // itself; both are refused.
    for (std::size_t start = 0;;) {
        const std::size_t end = subKey.find('\\', start);
        if (end == start || start == subKey.size())
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    path = base.empty() ? std::string(subKey) : base + "\\" + std::string(subKey);
    return true;
}

// The return value tells whether the look-up worked, and exists what it found; exists means
// nothing after false.
bool KeyExists(sqlite3* db, const std::string& path, bool& exists)
{
    Statement statement = Prepare(db, "SELECT 1 FROM keys WHERE path = ?1");
    if (!statement)
        return false;
    BindText(statement.get(), 1, path);
    const int rc = sqlite3_step(statement.get());
    exists = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Adds path and every key above it.
bool InsertKeys(sqlite3* db, const std::string& path)
{
    Statement statement = Prepare(db, "INSERT OR IGNORE INTO keys (path) VALUES (?1)");
    if (!statement)
        return false;
    // For "A\B\C" this inserts "A", "A\B" and "A\B\C"; the last round has end at npos, which makes
    // substr take the whole path. Parents already there are ignored.
    for (std::size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
        BindText(statement.get(), 1, std::string_view(path).substr(0, end));
        if (sqlite3_step(statement.get()) != SQLITE_DONE)
            return false;
        // A stepped statement must be reset before it accepts a new binding.
        sqlite3_reset(statement.get());
        if (end == std::string::npos)
            return true;
    }
}

} // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;

void RegSetBusyTimeout(std::chrono::milliseconds timeout)
{
    g_busyTimeoutMs = static_cast<int>(timeout.count());
}

// Deleting the handle gives up its share of the store, which may close the connection. The root is
// a static object and must not be deleted.
void RegKeyCloser::operator()(HKEY key) const
{
    if (key != HKEY_CURRENT_USER)
        delete key;
}

namespace {

// The store and full path of `subKey` below `key`, and whether that key exists (the key itself
// always does).
LONG FindSubKey(HKEY key, std::string_view subKey, std::shared_ptr<RegStore>& store, std::string& path, bool& exists)
{
    LONG error = ERROR_SUCCESS;
    store = StoreOf(key, error);
    if (!store)
        return error;
    if (!JoinPath(key->path, subKey, path))
        return ERROR_INVALID_PARAMETER;
    // The root has an empty path and no row in keys, so it counts as existing without a look-up.
    exists = path.empty();
    if (!exists && !KeyExists(store->db, path, exists))
        return ERROR_CANTREAD;
    return ERROR_SUCCESS;
}

} // namespace

std::string RegTakeKeptAside()
{
    std::lock_guard lock(g_storesMutex);
    return std::exchange(g_keptAside, std::string());
}

LONG RegCreateKeyEx(HKEY key, std::string_view subKey, RegKey& result, DWORD* disposition)
{
    // Emptied first so that a failed call leaves no old handle behind; key must therefore not be
    // the handle that result owns.
    result.reset();
    std::shared_ptr<RegStore> store;
    std::string path;
    bool existed = false;
    if (const LONG error = FindSubKey(key, subKey, store, path, existed); error != ERROR_SUCCESS)
        return error;
    // The look-up stays outside the savepoint: a write after a read in one transaction would fail at
    // once, without waiting, while another tool writes.
    if (!existed) {
        // Makes the several inserts one unit. A savepoint works both alone and inside an open
        // RegTransaction, where BEGIN would fail.
        if (!Exec(store->db, "SAVEPOINT reg_create"))
            return ERROR_CANTWRITE;
        if (!InsertKeys(store->db, path) || !Exec(store->db, "RELEASE reg_create")) {
            // ROLLBACK TO undoes the inserts but leaves the savepoint open; RELEASE then removes
            // it.
            Exec(store->db, "ROLLBACK TO reg_create");
            Exec(store->db, "RELEASE reg_create");
            return ERROR_CANTWRITE;
        }
    }
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    result.reset(new RegKeyObject{std::move(store), std::move(path)});
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY key, std::string_view subKey, RegKey& result)
{
    result.reset();
    std::shared_ptr<RegStore> store;
    std::string path;
    bool exists = false;
    if (const LONG error = FindSubKey(key, subKey, store, path, exists); error != ERROR_SUCCESS)
        return error;
    if (!exists)
        return ERROR_FILE_NOT_FOUND;
    result.reset(new RegKeyObject{std::move(store), std::move(path)});
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    LONG error = ERROR_SUCCESS;
    std::shared_ptr<RegStore> store = StoreOf(key, error);
    if (!store)
        return error;
    Statement statement = Prepare(store->db, "SELECT type, data FROM \"values\" WHERE key = ?1 AND name = ?2");
    if (!statement)
        return ERROR_CANTREAD;
    BindText(statement.get(), 1, key->path);
    BindText(statement.get(), 2, name);
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return ERROR_CANTREAD;

    // Written before the size is examined, so a caller also learns the type from a size query or
    // after ERROR_MORE_DATA.
    if (type)
        *type = static_cast<DWORD>(sqlite3_column_int64(statement.get(), 0));
    // The pointer belongs to the statement and is valid only until that is stepped or finalized,
    // hence the copy below.
    const void* bytes = sqlite3_column_blob(statement.get(), 1);
    const auto length = static_cast<DWORD>(sqlite3_column_bytes(statement.get(), 1));
    if (!data) {
        if (size)
            *size = length;
        return ERROR_SUCCESS;
    }
    // With 4 bytes stored and a buffer of 2, *size becomes 4 and data is untouched.
    if (*size < length) {
        *size = length;
        return ERROR_MORE_DATA;
    }
    // SQLite gives a null pointer for an empty blob, which memcpy must not receive even for length
    // 0.
    if (length > 0)
        std::memcpy(data, bytes, length);
    *size = length;
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    LONG error = ERROR_SUCCESS;
    std::shared_ptr<RegStore> store = StoreOf(key, error);
    if (!store)
        return error;
    // One statement inserts or replaces, so no look-up is needed first. It does not consult keys,
    // so a value can be written whether or not its key has a row there.
    Statement statement = Prepare(store->db, "INSERT INTO \"values\" (key, name, type, data) VALUES (?1, ?2, ?3, ?4) "
                                             "ON CONFLICT (key, name) DO UPDATE SET type = excluded.type, data = "
                                             "excluded.data");
    if (!statement)
        return ERROR_CANTWRITE;
    BindText(statement.get(), 1, key->path);
    BindText(statement.get(), 2, name);
    sqlite3_bind_int64(statement.get(), 3, type);
    if (size == 0)
        sqlite3_bind_zeroblob(statement.get(), 4, 0); // an empty blob, not NULL
    else
        sqlite3_bind_blob(statement.get(), 4, data, static_cast<int>(size), SQLITE_TRANSIENT);
    return sqlite3_step(statement.get()) == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegDeleteValue(HKEY key, std::string_view name)
{
    LONG error = ERROR_SUCCESS;
    std::shared_ptr<RegStore> store = StoreOf(key, error);
    if (!store)
        return error;
    Statement statement = Prepare(store->db, "DELETE FROM \"values\" WHERE key = ?1 AND name = ?2");
    if (!statement)
        return ERROR_CANTWRITE;
    BindText(statement.get(), 1, key->path);
    BindText(statement.get(), 2, name);
    if (sqlite3_step(statement.get()) != SQLITE_DONE)
        return ERROR_CANTWRITE;
    // Deleting nothing is no SQLite error, so the row count tells a missing value apart; the
    // primary key allows at most one match.
    return sqlite3_changes(store->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

RegTransaction::RegTransaction(HKEY key)
{
    LONG error = ERROR_SUCCESS;
    m_store = StoreOf(key, error);
    if (!m_store)
        return;
    // The outermost one takes the write lock first, waiting while another tool writes; in a deferred
    // transaction a write after a read would fail at once instead.
    m_outermost = sqlite3_get_autocommit(m_store->db) != 0;
    // Nested savepoints share one name, and SQLite picks the most recent match, so they must end
    // in the reverse order of their start.
    m_active = Exec(m_store->db, m_outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT reg_transaction");
}

// Does nothing after a successful Commit(), which clears m_active.
RegTransaction::~RegTransaction()
{
    Rollback();
}

LONG RegTransaction::Commit()
{
    if (!m_active)
        return ERROR_INVALID_HANDLE;
    // A failed COMMIT can leave the transaction open, which would make the next one nested, so it
    // is rolled back here. A nested release stores nothing yet: the outermost commit decides.
    if (!Exec(m_store->db, m_outermost ? "COMMIT" : "RELEASE reg_transaction")) {
        Rollback();
        return ERROR_CANTWRITE;
    }
    m_active = false;
    return ERROR_SUCCESS;
}

void RegTransaction::Rollback()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_outermost) {
        Exec(m_store->db, "ROLLBACK");
        return;
    }
    Exec(m_store->db, "ROLLBACK TO reg_transaction");
    Exec(m_store->db, "RELEASE reg_transaction");
}

} // namespace pelio
