// Another tool's hold on the per-user store: a second SQLite connection in BEGIN EXCLUSIVE, which
// keeps every other connection out, readers included, until Release() or the end of the object.
#pragma once

#include <sqlite3.h>

#include <string>

namespace pelio::test {

class StoreLock
{
public:
    explicit StoreLock(const std::string& file)
    {
        sqlite3_open(file.c_str(), &m_db);
        m_held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~StoreLock()
    {
        Release();
        sqlite3_close(m_db);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool Held() const { return m_held; }
    void Release()
    {
        if (m_held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_held = false;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

} // namespace pelio::test
