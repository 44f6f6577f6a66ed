// Loading and saving the settings record in the per-user store, key Software\Tolvarin\Pelio under
// HKEY_CURRENT_USER, one value per setting, named like the setting.
//
// Called by CPelioDlg on the main window's thread: LoadSettings() once during start-up,
// SaveSettings() once when the window is destroyed. Nothing is logged here: a key that cannot be
// opened leaves the record as it is (a save is skipped, and says why), a value that is missing or
// unreadable leaves its setting as it is, and a single write's error is passed over. A busy store
// is waited for (up to 10 s, platform/store/Registry.h). The loader learns which settings were
// read, so that a setting that could not be read is never overwritten by the save at the end. A
// save is one transaction, skipped when another tool keeps the store locked. The password is
// stored only in its protected text form (crypt/PasswordCrypt.h); a stored password key that does
// not open here is kept until a new password is saved.
#pragma once

#include <cstdint>
#include <string>

#include "core/Settings.h"

namespace pelio {

// Loads what can be read. `read`, when given, marks the settings whose value was read or is not
// in the store at all; the others keep their values. A stored password that cannot be decrypted
// here is not marked. True when every setting is marked.
bool LoadSettings(Settings& settings, SettingsMask* read = nullptr);

// Saves the marked settings (all of them unless told otherwise) in one transaction; nothing when
// none is marked. Empty when saved (or nothing was to be), else why not, as a phrase of the log's
// Japanese (such as another program holding the store).
std::string SaveSettings(const Settings& settings, const SettingsMask& which = SettingsMask().set());

// The main window's size, kept from one run to the next: values "Width" and "Height" (REG_DWORD,
// in the desktop's pixels) under Software\Tolvarin\Pelio\Window, apart from the settings.
struct WindowSize
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};
// False (and `size` as it was) when none is stored or it cannot be read.
bool LoadWindowSize(WindowSize& size);
// Empty when saved, else why not, as SaveSettings() says it.
std::string SaveWindowSize(const WindowSize& size);

// The name under which a load or a save kept a damaged store aside (the store is then a fresh,
// empty one), once; empty when none was since the last call.
std::string TakeKeptAsideStore();

// Both directions over all fourteen settings: false loads, true saves.
void LoadSaveSettings(Settings& settings, bool save);

} // namespace pelio
