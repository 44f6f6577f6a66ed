// TmpfsMount: a tmpfs of a given size mounted on a folder for the life of the object (root only),
// owned by a user: a small disk that the server fixtures put under a user's folder, so that a test
// can fill it up and see what a server does on a full quota. The destructor unmounts it (lazily,
// so that a process still holding a file there cannot keep it mounted).
//
//   pelio::test::TmpfsMount disk(home + "/public_html", 1 << 20, uid, gid);
//   if (!disk.Ok()) GTEST_SKIP() << disk.WhyNot();
//   disk.FillLeaving(4096);
#pragma once

#include "platform/net/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pelio::test {

class TmpfsMount
{
public:
    TmpfsMount(const std::string& folder, std::size_t bytes, uid_t uid, gid_t gid) : m_folder(folder)
    {
        const std::string options =
            "size=" + std::to_string(bytes) + ",mode=0755,uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            m_mounted = true;
        else
            m_whyNot = "no tmpfs on " + folder + ": " + std::strerror(errno);
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Ok() const { return m_mounted; }
    const std::string& WhyNot() const { return m_whyNot; }

    // Fills the disk with a file of root's (".filler") up to its last byte, then gives back `room`
    // bytes (rounded up to whole pages by tmpfs). False when the disk did not fill.
    bool FillLeaving(std::size_t room) const
    {
        const std::string path = m_folder + "/.filler";
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.IsOpen())
            return false;
        static const char chunk[64 * 1024] = {};
        off_t written = 0;
        int error = 0;
        for (;;) {
            const ssize_t n = ::write(fd.Get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            written += n;
        }
        const bool full = error == ENOSPC && written >= static_cast<off_t>(room);
        return full && ::ftruncate(fd.Get(), written - static_cast<off_t>(room)) == 0;
    }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_whyNot;
};

} // namespace pelio::test
