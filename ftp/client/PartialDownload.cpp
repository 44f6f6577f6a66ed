#include "ftp/client/PartialDownload.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/store/FreshFile.h"

namespace pelio {

PartialDownload::~PartialDownload()
{
    m_fd.Reset(); // before its name goes
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool PartialDownload::Create(const std::string& target)
{
    std::optional<FreshFile> fresh = CreateFreshFile(target, "part", O_WRONLY, 0666);
    if (!fresh)
        return false;
    m_fd = std::move(fresh->fd);
    m_path = std::move(fresh->path);
    return true;
}

bool PartialDownload::Write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd.Get(), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PartialDownload::Commit(const std::string& target)
{
    // close() itself reports a write that failed late (a full disk, a network file system)
    if (::close(m_fd.Release()) != 0)
        return false;
    if (::link(m_path.c_str(), target.c_str()) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    m_path.clear(); // renamed into place: nothing left to remove
    return true;
}

} // namespace pelio
