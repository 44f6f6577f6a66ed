// The window with a damaged store module: this test program's run path names a folder of its own
// before the build's module folder, and the test puts a copy of the store module cut short there.
// The load is then a logged failure with its reason (never a SIGBUS inside the dynamic linker),
// and the window goes on with its defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/AppHarness.h"

using namespace pelio;
using namespace pelio::test;

namespace {

// A copy of the store module's first 12 KiB in the folder searched first; removed with the object.
class DamagedStoreModule
{
public:
    DamagedStoreModule()
        : m_path(std::string(PELIO_DAMAGED_MODULE_DIR) + "/" +
                 std::filesystem::path(PELIO_STORE_MODULE_FILE).filename().string())
    {
        std::filesystem::create_directories(PELIO_DAMAGED_MODULE_DIR);
        std::ifstream in(PELIO_STORE_MODULE_FILE, std::ios::binary);
        std::string bytes(12 * 1024, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << bytes;
    }
    ~DamagedStoreModule() { std::filesystem::remove(m_path); }
    DamagedStoreModule(const DamagedStoreModule&) = delete;
    DamagedStoreModule& operator=(const DamagedStoreModule&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

TEST(DamagedModuleTest, ADamagedStoreModuleIsALoggedFailureOfTheLoad)
{
    const DamagedStoreModule damaged;
    Settings user;
    user.Server = "ftp.example.org"; // stored by this program's own copy of the store's code
    AppHarness h(user);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kSettingsNotRead));
    const std::vector<std::string> messages = h.Messages();
    const std::string failure = "Err: store module not loaded: " + damaged.Path() + ": ";
    const auto reason =
        std::find_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(failure); });
    ASSERT_NE(reason, messages.end());
    EXPECT_NE(reason->find("cut short"), std::string::npos) << *reason;
    EXPECT_EQ(h.App().settings, Settings{});
    EXPECT_TRUE(h.Close());

    Settings stored; // nothing was read, so the save at the end wrote nothing either
    LoadSaveSettings(stored, false);
    EXPECT_EQ(stored, user);
}

} // namespace
