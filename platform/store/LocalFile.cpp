/*
 * Turns a path into an owned descriptor and does all later work through it. Both factories wrap
 * the descriptor in a LocalFile before their remaining checks, so a failed check closes it just by
 * dropping the pointer. Reads name their own offset, so a file just written can be read from its
 * start without seeking.
 */
#include "platform/store/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/store/FreshFile.h"

namespace pelio {

namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    // A write may take only part of the bytes, so the rest goes round again; 0 counts as failure,
    // or the loop might never end.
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
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.IsOpen())
        return nullptr;
    // Read before the move below hands the descriptor to the object.
    const int fd = opened.Get();
    std::shared_ptr<LocalFile> file(new LocalFile(std::move(opened)));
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
    // The mask keeps only the owner's read and write bits: 0644 becomes 0600.
    std::optional<FreshFile> fresh = CreateFreshFile(path, "new", O_RDWR, mode & 0600);
    if (!fresh)
        return nullptr;
    const int fd = fresh->fd.Get();
    std::shared_ptr<LocalFile> file(new LocalFile(std::move(fresh->fd)));
    // The rename comes last, so `path` gets the complete bytes or stays as it was.
    if (::fchmod(fd, mode & 0600) != 0 || !WriteAll(fd, bytes) || ::rename(fresh->path.c_str(), path.c_str()) != 0) {
        ::unlink(fresh->path.c_str());
        return nullptr;
    }
    return file;
}

bool LocalFile::ReadAll(std::string& bytes) const
{
    std::string content;
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(m_fd.Get(), buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since it was opened, so the limit is checked again; `bytes` is
        // untouched on failure.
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
    return ::fstat(m_fd.Get(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace pelio
