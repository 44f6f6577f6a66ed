#include "ftp/client/KnownHosts.h"
#include "platform/net/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace pelio {

namespace {

std::string Reason(int error)
{
    return std::generic_category().message(error);
}

// Whether the regular file `fd` of `size` bytes ends in a line end (an empty one counts as ended).
bool EndsWithLineEnd(int fd, off_t size)
{
    char last = '\n';
    while (size > 0 && ::pread(fd, &last, 1, size - 1) < 0 && errno == EINTR) {
    }
    return last == '\n';
}

} // namespace

bool AddKnownHost(const std::string& file, const std::string& entry, std::string& reason)
{
    if (entry.empty() || entry.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        reason = "not a known_hosts line";
        return false;
    }
    const std::string dir = std::filesystem::path(file).parent_path().string();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = Reason(errno);
        return false;
    }
    // O_NOFOLLOW: never written through a link (ELOOP); O_NONBLOCK: a FIFO without a reader
    // fails at once instead of holding the browser.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.IsOpen()) {
        reason = Reason(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "known_hosts is not a regular file";
        return false;
    }
    // One write, so that another program's append lands before or after the line, never inside.
    const std::string line = (EndsWithLineEnd(fd.Get(), st.st_size) ? "" : "\n") + entry + "\n";
    ssize_t written = -1;
    do
        written = ::write(fd.Get(), line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size())) {
        reason = written < 0 ? Reason(errno) : Reason(ENOSPC);
        return false;
    }
    if (::fsync(fd.Get()) != 0) {
        reason = Reason(errno);
        return false;
    }
    return true;
}

} // namespace pelio
