#include "platform/store/LocalFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace pelio {

namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::shared_ptr<LocalFile> LocalFile::OpenRegular(const std::string& path)
{
    if (path.empty())
        return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::shared_ptr<LocalFile> file(new LocalFile(fd));
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxSize)
        return nullptr;
    // Regular files never block; reads go on in the ordinary way.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

std::shared_ptr<LocalFile> LocalFile::WriteFresh(const std::string& path, std::string_view bytes, mode_t mode)
{
    if (path.empty() || path.back() == '/')
        return nullptr;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(random()));
        const std::string fresh = path + suffix;
        const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        std::shared_ptr<LocalFile> file(new LocalFile(fd));
        if (::fchmod(fd, mode & 0600) != 0 || !WriteAll(fd, bytes) || ::rename(fresh.c_str(), path.c_str()) != 0) {
            ::unlink(fresh.c_str());
            return nullptr;
        }
        return file;
    }
    return nullptr;
}

LocalFile::~LocalFile()
{
    ::close(m_fd);
}

bool LocalFile::ReadAll(std::string& bytes) const
{
    std::string content;
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > kMaxSize)
            return false;
        offset += n;
    }
    bytes = std::move(content);
    return true;
}

mode_t LocalFile::Mode() const
{
    struct stat info
    {};
    return ::fstat(m_fd, &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace pelio
