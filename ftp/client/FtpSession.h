// FtpSession: the remote files of a logged-in FTP (or FTP over TLS) control connection, with the
// commands of RFC 959, 2389, 2428 and 3659. The promises of the connection are in FtpConnection.h.
//
// What a file's facts cost: one query where the server has STAT with a name (its listing line
// gives size and access bits) or MLST (the size and, where its facts include it, UNIX.mode), else
// SIZE. A command the server does not know is not sent again on this connection.
#pragma once

#include <memory>

#include "ftp/client/RemoteFiles.h"

namespace pelio {

struct FtpControl;

class FtpSession final : public RemoteFiles
{
public:
    explicit FtpSession(std::unique_ptr<FtpControl> control);
    ~FtpSession() override;
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    void Close() override;
    bool IsAlive() const override;
    std::string& Cause() override;

    bool SetCurrentDirectory(const std::string& dir) override;
    bool GetCurrentDirectory(std::string& dir) override;
    bool Remove(const std::string& name) override;
    bool CreateDirectory(const std::string& name) override;
    bool RemoveDirectory(const std::string& name) override;
    Renamed Rename(const std::string& from, const std::string& to) override;

    // `mode` is not sent and `facts` not filled: FTP has no way to set or ask them but commands of
    // their own.
    Stored Store(int fd, const std::string& name, std::uint64_t& sent, std::optional<std::uint32_t> mode,
                 std::optional<RemoteFacts>* facts) override;
    std::optional<RemoteFacts> Facts(const std::string& name, bool wantMode) override;
    bool SetMode(const std::string& name, std::uint32_t mode) override;
    bool Get(const std::string& remote, const std::function<bool(const char*, std::size_t)>& write) override;
    std::unique_ptr<RemoteListing> List(const std::string& dir) override;

    bool IsPassive() const override;
    bool UsesMlsd() const override;

protected:
    std::vector<std::string> TakeOwnNotices() override;

private:
    // One query of `name`'s facts by MLST or STAT; nothing when the server has no such command.
    std::optional<RemoteFacts> Query(const char* command, const std::string& name);

    std::unique_ptr<FtpControl> m_control;
    bool m_noMlst = false; // the server answered MLST as a command it does not know
    bool m_noStat = false; // the same for STAT with a name
};

} // namespace pelio
