// Adding a host key to known_hosts: written fresh beside the old file and renamed over it, 0600,
// the old lines kept; never through a link, never a line that is not one.
#include "ftp/client/KnownHosts.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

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
    EXPECT_EQ(Mode(File()), 0600u); // the fresh file's, whatever the old one's
    // One entry means that only known_hosts is left in the folder; a temporary file left behind
    // would make it two.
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

} // namespace
