// SftpListing: one listing of an SFTP session (OPENDIR, READDIR until the end, CLOSE), read one
// NAME reply at a time as it is stepped through.
#pragma once

#include "ftp/client/RemoteFiles.h"

namespace pelio {

class SftpSession;

class SftpListing final : public RemoteListing
{
public:
    // Steps through the listing that `session` has open (SftpSession::OpenListing).
    explicit SftpListing(SftpSession& session) : m_session(session) {}
    ~SftpListing() override;
    SftpListing(const SftpListing&) = delete;
    SftpListing& operator=(const SftpListing&) = delete;

    std::optional<FtpEntry> Next(bool& failed) override;
    bool NextNeedsRead() const override;
    bool Finish(bool complete) override;

private:
    SftpSession& m_session;
    bool m_finished = false;
};

} // namespace pelio
