// SettingsModule: the settings store for one load or one save. The store's code, with SQLite and
// libsodium under it, lives in a module (libpelio_store.so, SettingsModuleEntry.cpp) that is
// loaded when an object is made and unloaded when it goes, so that the resident program, which
// reads the store once at start and writes it once at the end, does not carry them in between.
//
// Load(), Save() and KeptAside() keep the contract of LoadSettings(), SaveSettings() and
// TakeKeptAsideStore() (app/SettingsStore.h).
// Where the module cannot be loaded, Load() reads nothing (and says false) and Save() writes
// nothing; Failure() says why.
#pragma once

#include <string>

#include "app/SettingsStore.h"
#include "core/Settings.h"
#include "platform/module/Module.h"

namespace pelio {

// The module's entry points, looked up by name; neither throws.
using LoadSettingsFunction = bool (*)(Settings& settings, SettingsMask* read);
using SaveSettingsFunction = bool (*)(const Settings& settings, const SettingsMask& which, std::string& failure);
using KeptAsideFunction = bool (*)(std::string& name);
using LoadWindowSizeFunction = bool (*)(WindowSize& size);
using SaveWindowSizeFunction = bool (*)(const WindowSize& size, std::string& failure);
inline constexpr const char* kLoadSettingsSymbol = "pelio_settings_load";
inline constexpr const char* kSaveSettingsSymbol = "pelio_settings_save";
inline constexpr const char* kKeptAsideSymbol = "pelio_settings_kept_aside";
inline constexpr const char* kLoadWindowSizeSymbol = "pelio_window_size_load";
inline constexpr const char* kSaveWindowSizeSymbol = "pelio_window_size_save";

class SettingsModule
{
public:
    SettingsModule();
    SettingsModule(const SettingsModule&) = delete;
    SettingsModule& operator=(const SettingsModule&) = delete;

    bool Load(Settings& settings, SettingsMask* read);
    // Empty when saved, else why not (the module's own failure where it is not loaded).
    std::string Save(const Settings& settings, const SettingsMask& which);
    // LoadWindowSize() and SaveWindowSize() of app/SettingsStore.h.
    bool LoadWindowSize(WindowSize& size);
    std::string SaveWindowSize(const WindowSize& size);

    // The name under which this object's load or save kept a damaged store aside, once; empty when
    // none was (TakeKeptAsideStore()).
    std::string KeptAside();

    bool IsLoaded() const { return m_load && m_save && m_keptAside && m_loadSize && m_saveSize; }
    const std::string& Failure() const { return m_failure; }

private:
    Module m_module;
    LoadSettingsFunction m_load = nullptr;
    SaveSettingsFunction m_save = nullptr;
    KeptAsideFunction m_keptAside = nullptr;
    LoadWindowSizeFunction m_loadSize = nullptr;
    SaveWindowSizeFunction m_saveSize = nullptr;
    std::string m_failure;
};

} // namespace pelio
