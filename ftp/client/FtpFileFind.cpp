/*
 * Steps through a remote listing one entry ahead, so that each step can tell whether another
 * follows. FindFile() fills m_ahead; FindNextFile() moves it to m_current and refills it through
 * ReadAhead(), which ends the listing and records its outcome once nothing follows.
 */
#include "ftp/client/FtpFileFind.h"

#include <utility>

namespace pelio {

CFtpFileFind::CFtpFileFind(CFtpConnection& connection) : m_connection(&connection) {}

CFtpFileFind::~CFtpFileFind()
{
    Close();
}

bool CFtpFileFind::FindFile(const std::string& name)
{
    Close();
    if (!m_connection->Begin(name))
        return false;
    RemoteFiles& files = m_connection->Files();
    try {
        m_listing = files.List(name);
        return m_listing && ReadAhead();
    } catch (...) {
        files.Cause() = "out of memory";
        Close();
        return false;
    }
}

bool CFtpFileFind::ReadAhead()
{
    bool failed = false;
    m_ahead = m_listing->Next(failed);
    if (m_ahead)
        return true;
    m_succeeded = m_listing->Finish(!failed); // false too for a listing that failed
    m_listing.reset();
    return false;
}

bool CFtpFileFind::FindNextFile()
{
    // With entries a and b, the first step returns true on a, the second false on b: the last
    // entry is current although the result is false.
    m_current = std::move(m_ahead);
    // A moved-from optional still holds a value, so it is emptied here.
    m_ahead.reset();
    if (!m_listing)
        return false;
    try {
        return ReadAhead();
    } catch (...) {
        const std::string cause = "out of memory";
        m_listing->Finish(false);
        m_listing.reset();
        // Set after Finish(), which can change the cause.
        m_connection->Files().Cause() = cause;
        m_succeeded = false;
        return false;
    }
}

void CFtpFileFind::Close()
{
    if (m_listing)
        m_listing->Finish(false); // stopped early: the rest is not read
    m_listing.reset();
    m_current.reset();
    m_ahead.reset();
    m_succeeded = false;
}

bool CFtpFileFind::NextNeedsRead() const
{
    return m_listing && m_listing->NextNeedsRead();
}

const FtpEntry& CFtpFileFind::Current() const
{
    // Static, so the reference outlives the call when no entry is current.
    static const FtpEntry none;
    return m_current ? *m_current : none;
}

} // namespace pelio
