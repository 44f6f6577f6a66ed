// Adding a host key to known_hosts: one line appended, as ssh does, so that the old lines and those
// other programs append meanwhile stay; a new file 0600; never through a link, never a line that
// is not one.
#include "ftp/client/KnownHosts.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace pelio;

namespace {

std::string Read(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk, so a missing or doubled line end shows. A
    // file that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned Mode(const std::string& path)
{
    // lstat looks at the path itself and not at what a link points to. A missing path gives 0,
    // which no expected mode equals.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
}

class KnownHostsTest : public ::testing::Test
{
protected:
    // The fixture doesn't create this folder: a test makes it by hand or leaves that to
    // AddKnownHost.
    std::string Ssh() const { return dir.path().toStdString() + "/.ssh"; }
    std::string File() const { return Ssh() + "/known_hosts"; }
    QTemporaryDir dir;
    std::string reason;
};

TEST_F(KnownHostsTest, AFirstKeyMakesTheFolderAndTheFilePrivate)
{
    ASSERT_TRUE(AddKnownHost(File(), "[192.0.2.7]:2222 ssh-ed25519 AAAA", reason)) << reason;
    EXPECT_EQ(Read(File()), "[192.0.2.7]:2222 ssh-ed25519 AAAA\n");
    EXPECT_EQ(Mode(Ssh()), 0700u);
    EXPECT_EQ(Mode(File()), 0600u);
}

TEST_F(KnownHostsTest, TheOldLinesStayAndALastLineWithoutItsEndGetsOne)
{
    std::filesystem::create_directory(Ssh());
    std::ofstream(File()) << "|1|salt|hash ssh-rsa BBBB\nhost ecdsa-sha2-nistp256 CCCC";
    ::chmod(File().c_str(), 0644);
    ASSERT_TRUE(AddKnownHost(File(), "new ssh-ed25519 DDDD", reason)) << reason;
    EXPECT_EQ(Read(File()), "|1|salt|hash ssh-rsa BBBB\nhost ecdsa-sha2-nistp256 CCCC\nnew ssh-ed25519 DDDD\n");
    EXPECT_EQ(Mode(File()), 0644u); // appended to, not replaced: the mode stays the user's
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Ssh()), std::filesystem::directory_iterator()), 1);
}

TEST_F(KnownHostsTest, AKnownHostsThatIsALinkIsNeverWrittenThrough)
{
    std::filesystem::create_directory(Ssh());
    const std::string elsewhere = dir.path().toStdString() + "/elsewhere";
    std::ofstream(elsewhere) << "kept\n";
    std::filesystem::create_symlink(elsewhere, File());
    EXPECT_FALSE(AddKnownHost(File(), "new ssh-ed25519 DDDD", reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Read(elsewhere), "kept\n");
    // Writing through the link would change "elsewhere", and renaming over it would put a plain
    // file in its place. This check and the one before it exclude both.
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
}

TEST_F(KnownHostsTest, AnEntryWithALineBreakIsRefused)
{
    // Taken as it is, this text would add two hosts in one call.
    EXPECT_FALSE(AddKnownHost(File(), "a ssh-ed25519 AAAA\nb ssh-ed25519 BBBB", reason));
    EXPECT_FALSE(AddKnownHost(File(), "", reason));
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// While ssh-keyscan or ssh append lines of their own (O_APPEND, a line per write), every key the
// browser adds lands and none of their lines is lost or cut.
TEST_F(KnownHostsTest, LinesOthersAppendMeanwhileAreNeverLost)
{
    constexpr int kOurs = 300;
    constexpr int kTheirs = 3000;
    ASSERT_TRUE(AddKnownHost(File(), "first ssh-ed25519 AAAA", reason)) << reason;
    std::thread other([this] {
        for (int i = 0; i < kTheirs; ++i) {
            const int fd = ::open(File().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const std::string line = "theirs" + std::to_string(i) + " ssh-rsa BBBB\n";
            if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ADD_FAILURE() << "the other program could not append";
            if (fd >= 0)
                ::close(fd);
        }
    });
    for (int i = 0; i < kOurs; ++i)
        EXPECT_TRUE(AddKnownHost(File(), "ours" + std::to_string(i) + " ssh-ed25519 CCCC", reason)) << reason;
    other.join();

    std::set<std::string> lines;
    std::ifstream in(File());
    for (std::string line; std::getline(in, line);) {
        // An empty line is fine (a last byte read while another write was landing looks unended, as
        // ssh's own check sees it too); a line cut or doubled is not.
        if (!line.empty()) {
            EXPECT_TRUE(lines.insert(line).second) << line;
        }
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(1 + kOurs + kTheirs));
    for (int i = 0; i < kOurs; ++i)
        EXPECT_EQ(lines.count("ours" + std::to_string(i) + " ssh-ed25519 CCCC"), 1u) << i;
    for (int i = 0; i < kTheirs; ++i)
        EXPECT_EQ(lines.count("theirs" + std::to_string(i) + " ssh-rsa BBBB"), 1u) << i;
}

TEST_F(KnownHostsTest, AKnownHostsThatIsNoRegularFileIsLeftAlone)
{
    std::filesystem::create_directory(Ssh());
    ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
    EXPECT_FALSE(AddKnownHost(File(), "new ssh-ed25519 DDDD", reason)); // at once: no reader is waited for
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(std::filesystem::is_fifo(File()));
}

} // namespace
