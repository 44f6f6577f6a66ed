/*
 * Passes each step to the session until Finish() has run once; the destructor runs it too, so the
 * session must outlive the listing.
 */
#include "ftp/client/SftpListing.h"
#include "ftp/client/SftpSession.h"

namespace pelio {

SftpListing::~SftpListing()
{
    Finish(false);
}

std::optional<FtpEntry> SftpListing::Next(bool& failed)
{
    return m_finished ? std::nullopt : m_session.NextEntry(failed);
}

bool SftpListing::NextNeedsRead() const
{
    return !m_finished && m_session.NextNeedsRead();
}

bool SftpListing::Finish(bool complete)
{
    if (m_finished)
        return false;
    m_finished = true;
    return m_session.CloseListing() && complete;
}

} // namespace pelio
