/*
 * Adds one entry to a known_hosts file by replacing the file whole. The old content is read into
 * memory, the entry is appended there, and the result goes to a temporary file that is renamed
 * over the original. Failures up to the rename leave the old file as it was and put a reason in
 * the caller's string.
 */
#include "ftp/client/KnownHosts.h"
#include "platform/net/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace pelio {

namespace {

std::string Reason(int error)
{
    return std::generic_category().message(error);
}

bool WriteAll(int fd, const std::string& bytes)
{
    // write() may take only part of the bytes, so the loop goes on from `done`; a signal's EINTR
    // is retried.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool AddKnownHost(const std::string& file, const std::string& entry, std::string& reason)
{
    // The explicit length 3 keeps the NUL in the search set. A line break would let one entry
    // become two lines.
    if (entry.empty() || entry.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        reason = "not a known_hosts line";
        return false;
    }
    const std::string dir = std::filesystem::path(file).parent_path().string();
    // Makes only the last folder of the path, so its parent must exist; a folder already there is
    // fine.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = Reason(errno);
        return false;
    }
    std::string bytes;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which S_ISREG then rejects.
    UniqueFd old(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (old.IsOpen()) {
        struct stat st;
        if (::fstat(old.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > kMaxKnownHostsSize) {
            reason = "known_hosts is not a regular file of a known_hosts size";
            return false;
        }
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(old.Get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    } else if (errno != ENOENT) {
        reason = Reason(errno); // ELOOP for a link: never written through
        return false;
    }
    // Without this, a last line lacking its newline would fuse with the new entry: "a" plus "b"
    // must give "a\nb\n".
    if (!bytes.empty() && bytes.back() != '\n')
        bytes += '\n';
    bytes += entry + "\n";
    // Same folder as the target, since rename() cannot cross file systems.
    std::string temp = file + ".XXXXXX";
    UniqueFd fresh(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fresh.IsOpen()) {
        reason = Reason(errno);
        return false;
    }
    const bool written = ::fchmod(fresh.Get(), 0600) == 0 && WriteAll(fresh.Get(), bytes) && ::fsync(fresh.Get()) == 0;
    // Saved before Reset() and unlink(), which may change errno.
    const int error = errno;
    fresh.Reset();
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        reason = Reason(written ? errno : error);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace pelio
