#include "platform/store/FreshFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/store/LocalFile.h"

using namespace pelio;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace

// Each call makes a new hidden file beside the target, named after it with the tag, 0600 as asked.
TEST(FreshFile, NewHiddenFileBesideTheTargetEachTime)
{
    QTemporaryDir dir;
    const std::string target = dir.path().toStdString() + "/page.html";
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::optional<FreshFile> fresh = CreateFreshFile(target, "part", O_WRONLY, 0600);
        ASSERT_TRUE(fresh);
        const std::filesystem::path path(fresh->path);
        EXPECT_EQ(path.parent_path(), std::filesystem::path(target).parent_path());
        EXPECT_EQ(path.filename().string().rfind(".page.html.", 0), 0u) << fresh->path;
        EXPECT_EQ(path.extension(), ".part");
        struct stat info
        {};
        ASSERT_EQ(::fstat(fresh->fd.Get(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        names.insert(fresh->path);
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(target));
}

// A target name near the limit of a file name is shortened in the temporary name, so a copy of
// it can still be written.
TEST(FreshFile, LongTargetNameStillGivesAFile)
{
    QTemporaryDir dir;
    const std::string target = dir.path().toStdString() + "/" + std::string(250, 'n');
    const std::optional<FreshFile> fresh = CreateFreshFile(target, "new", O_RDWR, 0600);
    ASSERT_TRUE(fresh) << std::strerror(errno);
    EXPECT_LE(std::filesystem::path(fresh->path).filename().string().size(), 255u);
    EXPECT_TRUE(LocalFile::WriteFresh(target, "bytes", 0600)) << std::strerror(errno);
}

TEST(FreshFile, MissingFolderSaysWhy)
{
    QTemporaryDir dir;
    errno = 0;
    EXPECT_FALSE(CreateFreshFile(dir.path().toStdString() + "/no/such/page.html", "new", O_RDWR, 0600));
    EXPECT_EQ(errno, ENOENT);
}

// The copy replaces a link planted at its name, never writing through it, and leaves no
// temporary file behind.
TEST(FreshFile, WrittenCopyReplacesAPlantedLink)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string victim = root + "/victim";
    std::ofstream(victim) << "keep";
    const std::string target = root + "/copy.html";
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    const std::shared_ptr<LocalFile> copy = LocalFile::WriteFresh(target, "fresh bytes", 0644);
    ASSERT_TRUE(copy);
    std::string bytes;
    ASSERT_TRUE(copy->ReadAll(bytes));
    EXPECT_EQ(bytes, "fresh bytes");
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(copy->Mode(), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 2); // the victim and the copy
}
