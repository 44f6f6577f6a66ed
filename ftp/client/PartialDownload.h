// The temporary file of a download, beside its target: written as the bytes arrive, linked into
// place only once the whole file is there, and removed unless it was.
#pragma once

#include <cstddef>
#include <string>

#include "platform/net/UniqueFd.h"

namespace pelio {

class PartialDownload
{
public:
    PartialDownload() = default;
    ~PartialDownload();
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    // A fresh file beside `target`, named after it (CreateFreshFile); false, with errno saying
    // why, when none can be made.
    bool Create(const std::string& target);
    bool Write(const char* data, std::size_t size);
    // Puts the complete file at `target` without ever replacing what is there, even a file that
    // appeared during the transfer: link() refuses an existing name. Where the file system has no
    // hard links (FAT, some network shares), a rename that refuses to replace does the same.
    bool Commit(const std::string& target);

private:
    UniqueFd m_fd;
    std::string m_path;
};

} // namespace pelio
