#include "ftp/client/PartialDownload.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

namespace pelio {

PartialDownload::~PartialDownload()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool PartialDownload::Create(const std::string& target)
{
    const std::filesystem::path path(target);
    const std::string base = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    // the target's name, shortened so that the additions stay within a file name's limit
    const std::string stem = path.filename().string().substr(0, 200);
    std::random_device random; // may throw: see the header
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = base + "/." + stem + "." + std::to_string(random()) + ".part";
        m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_path = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool PartialDownload::Write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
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
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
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
