// The per-user registry stand-in: typed values under backslash key paths, kept in one SQLite file.
//
// HKEY_CURRENT_USER stands for $XDG_CONFIG_HOME/Tolvarin/registry.sqlite (~/.config when the
// variable is unset, empty or relative). Other tools read and write the file, so its schema is
// fixed: table keys (path) and table "values" (key, name, type, data), names compared
// case-insensitively, data holding the bytes the registry would hold (REG_SZ with its NUL, REG_DWORD
// as 4 bytes little-endian). The folder is made 0700 and the file 0600 on first use.
//
// A file that is not a readable store of that schema is never overwritten: it is renamed aside
// (".corrupt", or ".corrupt.N" when that name is taken) and a fresh, empty store takes its place;
// RegTakeKeptAside() tells the name it was kept under.
// A store that is only busy or unreadable is left alone and the call fails. While another tool
// holds the store locked, a call waits for it up to 10 s (RegSetBusyTimeout) before it fails
// (with ERROR_BUSY where the store could not even be opened). A
// store file or folder that others may read or write is made the owner's only (0600, 0700) when
// the store is opened.
//
// Every function returns ERROR_SUCCESS or an error code and throws nothing. Handles that refer to
// the same file share one connection while any of them is open, so a RegTransaction on one of them
// also covers writes through the others. Meant for one thread at a time (the main window's).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelio {

using LONG = std::int32_t;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_BUSY = 170; // another tool kept the store locked past the wait
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_CANTOPEN = 1011;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct RegKeyObject;
struct RegStore;
using HKEY = RegKeyObject*; // a borrowed handle; owned handles are RegKey

// The predefined root; never closed.
extern const HKEY HKEY_CURRENT_USER;

struct RegKeyCloser
{
    void operator()(HKEY key) const;
};
using RegKey = std::unique_ptr<RegKeyObject, RegKeyCloser>;

// How long a call waits while another tool holds the store locked: 10 s unless set. Applies to
// the connections opened afterwards.
void RegSetBusyTimeout(std::chrono::milliseconds timeout);

// The name under which a damaged store was last kept aside, once: empty when none has been since
// the last call.
std::string RegTakeKeptAside();

// Creates the key subKey (a backslash path) below key with every missing key on the way, or opens
// it when it exists. disposition, when given, receives REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. An empty subKey opens key itself again.
LONG RegCreateKeyEx(HKEY key, std::string_view subKey, RegKey& result, DWORD* disposition = nullptr);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyEx(HKEY key, std::string_view subKey, RegKey& result);

// Reads a value. type (may be null) receives its stored type. With data null and size given,
// *size receives the data's length. With data given, *size is the buffer's length on entry; a
// buffer too small gives ERROR_MORE_DATA with the needed length in *size and data unchanged,
// otherwise the data are copied and *size receives their length. A missing value gives
// ERROR_FILE_NOT_FOUND.
LONG RegQueryValueEx(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* size);

// Sets a value to type and the given bytes, replacing whatever it held.
LONG RegSetValueEx(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD size);

// Deletes a value; ERROR_FILE_NOT_FOUND when there is none.
LONG RegDeleteValue(HKEY key, std::string_view name);

// All writes through handles on key's store, from construction until Commit(), take effect together
// or not at all; without Commit() they are rolled back when the object goes. Transactions nest. The
// outermost takes the store's write lock at once, waiting a moment while another tool writes.
class RegTransaction
{
public:
    explicit RegTransaction(HKEY key);
    ~RegTransaction();
    RegTransaction(const RegTransaction&) = delete;
    RegTransaction& operator=(const RegTransaction&) = delete;

    // False when the transaction could not begin (the store is gone, or another tool kept it locked);
    // writes made then would each stand alone.
    bool Active() const { return m_active; }

    // ERROR_SUCCESS once the writes are stored; on failure they are rolled back.
    LONG Commit();

private:
    void Rollback();

    std::shared_ptr<RegStore> m_store; // keeps the connection open while the transaction lasts
    bool m_outermost = false;          // BEGIN IMMEDIATE ... COMMIT; nested ones are savepoints
    bool m_active = false;
};

} // namespace pelio
