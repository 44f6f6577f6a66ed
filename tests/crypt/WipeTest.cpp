// The password in clear must not be left behind in freed memory: this binary replaces the global
// operator new and delete so that every block freed while a test watches is searched for it.
#include "crypt/PasswordCrypt.h"

#include "tests/support/FreshHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};
constexpr char kMarker[] = "Wipe-Marker-3b9d2e71-in-clear";

void Inspect(void* block)
{
    if (!block || !g_watching.load())
        return;
    const std::size_t size = malloc_usable_size(block);
    if (memmem(block, size, kMarker, sizeof kMarker - 1))
        ++g_found;
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* block) noexcept
{
    Inspect(block);
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    ::operator delete(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

namespace pelio {
namespace {

// Counts the freed blocks that still held the password while it lives.
class Watch
{
public:
    Watch()
    {
        g_found = 0;
        g_watching = true;
    }
    ~Watch() { g_watching = false; }
    int Found() const { return g_found.load(); }
};

TEST(WipeTest, EncryptAndDecryptFreeNoBufferHoldingThePassword)
{
    test::FreshHome home;
    const std::string password = kMarker;
    std::string text;
    std::string loaded;
    {
        CPasswordCrypt crypt;
        ASSERT_TRUE(crypt.Open(HKEY_CURRENT_USER, "Software\\Tolvarin\\Pelio", "Pelio"));
        {
            Watch watch;
            ASSERT_TRUE(crypt.Encrypt(text, password));
            EXPECT_EQ(watch.Found(), 0) << "Encrypt";
        }
        {
            Watch watch;
            ASSERT_TRUE(crypt.Decrypt(loaded, text));
            EXPECT_EQ(watch.Found(), 0) << "Decrypt";
        }
    }
    EXPECT_EQ(loaded, password);
}

} // namespace
} // namespace pelio
