// SftpFileStore: the files of a scripted SFTP server, held in memory with their modes, and the
// answers to the SFTP version 3 requests on them, as OpenSSH's sftp-server gives them, with the
// refusals of stricter servers where its options ask for them. HostileSftpPeer serves it.
//
// Names are absolute paths, the login folder "/"; a relative name is taken below "/". A file's
// folders exist once a file below them does (or MKDIR made them). An open handle holds its file:
// written after a rename, the file renamed takes the bytes, as on a POSIX file system.
//
// Every request adds one line to Requests() ("OPEN /www/a WRITE|CREAT|TRUNC", "WRITE /www/a 0
// 512", "CLOSE /www/a", "SETSTAT /www/a 0644", "RENAME /a /b", "POSIX-RENAME /a /b", "REMOVE /a",
// "STAT /a", ...). A handle opened for writing adds "# complete <path>" when it is closed, and
// "# abandoned <path>" when the session ends with it still open. All calls are thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelio::test {

class SftpFileStore
{
public:
    struct Options
    {
        // The version reply offers posix-rename@openssh.com.
        bool posixRename = true;
        // New files get the OPEN's permissions (0666 where it gives none) without these bits.
        std::uint32_t umask = 022;
        // posix-rename is refused with SSH_FX_PERMISSION_DENIED (sftp-server -P posix-rename),
        // though still offered.
        bool refusePosixRename = false;
        // Every plain RENAME is refused with SSH_FX_PERMISSION_DENIED.
        bool refuseRename = false;
        // SETSTAT and FSETSTAT are refused with SSH_FX_PERMISSION_DENIED.
        bool refuseSetstat = false;
        // An existing file is opened for writing, or renamed over, only to SSH_FX_PERMISSION_DENIED
        // (an upload-only right: new files may be made).
        bool refuseOverwrite = false;
        // REMOVE is refused with SSH_FX_PERMISSION_DENIED.
        bool refuseRemove = false;
        // Non-empty, an ECMAScript regex: opening a new file whose last name component it matches
        // (std::regex_search) is refused with SSH_FX_PERMISSION_DENIED, such as "^\\." for a server
        // that refuses hidden names.
        std::string refuseCreate{};
        // Not negative: a WRITE that would make the files hold more bytes keeps what fits and is
        // answered SSH_FX_FAILURE "Quota exceeded".
        std::int64_t quotaBytes = -1;
        // Non-empty (an absolute path): before every request, "# missing before <request line>"
        // goes to Requests() where that file does not exist.
        std::string watchFile{};
        // Not zero: a READ is answered with at most this many bytes, as servers that cap reads do.
        std::uint32_t readCap = 0;
        // Not zero: the version reply offers limits@openssh.com, naming this max-read-length.
        std::uint32_t limitsRead = 0;
        // Every READ of a file's bytes is answered with a DATA packet of none.
        bool emptyData = false;
        // Every READDIR before the end is answered with a NAME reply of no entries.
        bool emptyNames = false;
    };

    explicit SftpFileStore(Options options);
    ~SftpFileStore();
    SftpFileStore(const SftpFileStore&) = delete;
    SftpFileStore& operator=(const SftpFileStore&) = delete;

    // False when `refuseCreate` is no valid regex.
    bool Valid() const { return m_valid; }

    // The reply to one request packet (`packet` without its length field: the type, then the
    // rest), framed with its length.
    std::string Answer(std::string_view packet);
    // The client has gone: the handles still open are logged and closed.
    void EndSession();

    std::optional<std::string> File(const std::string& name) const;
    // The permission bits (07777) of a file.
    std::optional<std::uint32_t> Mode(const std::string& name) const;
    // Makes or replaces the file `name`, and its folders.
    void PutFile(const std::string& name, const std::string& bytes, std::uint32_t mode = 0644);
    std::string Requests() const;

private:
    struct Node
    {
        std::string bytes;
        std::uint32_t mode = 0644;
        std::uint32_t modified = 0;
    };
    struct Entry
    {
        std::string name;
        std::uint64_t size = 0;
        std::uint32_t permissions = 0;
        std::uint32_t modified = 0;
    };
    struct Handle
    {
        std::string path;
        std::shared_ptr<Node> node; // null for a folder
        std::uint32_t flags = 0;
        std::optional<std::vector<Entry>> listing; // a folder's, taken at its first READDIR
        std::size_t listed = 0;                    // entries of it sent so far
    };

    std::string Dispatch(std::uint8_t type, std::uint32_t id, std::string_view body);
    std::string Open(std::uint32_t id, std::string_view body);
    std::string Close(std::uint32_t id, std::string_view body);
    std::string Read(std::uint32_t id, std::string_view body);
    std::string Write(std::uint32_t id, std::string_view body);
    std::string Stat(std::uint8_t type, std::uint32_t id, std::string_view body);
    std::string SetStat(std::uint8_t type, std::uint32_t id, std::string_view body);
    std::string OpenDir(std::uint32_t id, std::string_view body);
    std::string ReadDir(std::uint32_t id, std::string_view body);
    std::string Remove(std::uint32_t id, std::string_view body);
    std::string MakeDir(std::uint32_t id, std::string_view body);
    std::string RemoveDir(std::uint32_t id, std::string_view body);
    std::string RealPath(std::uint32_t id, std::string_view body);
    std::string Rename(std::uint32_t id, std::string_view body, bool posix);
    std::string Extended(std::uint32_t id, std::string_view body);

    void Log(const std::string& line);
    Handle* FindHandle(std::string_view handle);
    bool IsFolder(const std::string& path) const;
    bool ParentExists(const std::string& path) const;
    void AddFolders(const std::string& path);
    std::uint64_t UsedBytes() const;

    Options m_options;
    std::optional<std::regex> m_refuseCreate;
    bool m_valid = true;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Node>> m_files;
    std::set<std::string> m_folders{"/"};
    std::map<std::string, Handle> m_handles;
    std::uint64_t m_nextHandle = 0;
    std::string m_requests;
};

} // namespace pelio::test
