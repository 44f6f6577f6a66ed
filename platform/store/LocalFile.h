// LocalFile: a local file that publishing reads or uploads, held open so that what is read or
// uploaded is the file that was checked or written, never whatever the path names later.
//
// The files that settings name are untrusted: they are opened without following a final link and
// without blocking (a FIFO or a device is refused at once), only as regular files of at most
// kMaxSize bytes. A copy is written as a fresh file beside its name and renamed over it, so a file
// or link planted at that name is replaced, never written through. Any thread; throws nothing.
// Shared (std::shared_ptr) between the window that opens it and the worker that uploads it; the
// descriptor is closed with the last owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/net/UniqueFd.h"

namespace pelio {

class LocalFile
{
public:
    static constexpr std::uint64_t kMaxSize = 16 * 1024 * 1024;

    // `path` opened for reading when it is a regular file of at most kMaxSize bytes; null when it
    // is missing, a link, a folder, a FIFO, a device or larger.
    static std::shared_ptr<LocalFile> OpenRegular(const std::string& path);

    // Writes `bytes` to a new file in the folder of `path` (CreateFreshFile, `mode`) and renames it
    // over `path`. The result reads the bytes written. Null on failure, and then no
    // new file is left behind.
    static std::shared_ptr<LocalFile> WriteFresh(const std::string& path, std::string_view bytes, mode_t mode);

    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // The whole file from its start; false when it cannot be read or has grown past kMaxSize.
    bool ReadAll(std::string& bytes) const;

    // The permission bits.
    mode_t Mode() const;

    // For reading with pread(); stays owned by this object.
    int Descriptor() const { return m_fd.Get(); }

private:
    explicit LocalFile(UniqueFd fd) : m_fd(std::move(fd)) {}

    UniqueFd m_fd;
};

} // namespace pelio
