// The entry points of the store module libpelio_store.so (app/SettingsModule.h): LoadSettings(),
// SaveSettings(), LoadWindowSize(), SaveWindowSize() and TakeKeptAsideStore() of
// app/SettingsStore.h, with nothing thrown out of the module.
#include "app/SettingsModule.h"
#include "app/SettingsStore.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) bool pelio_settings_load(pelio::Settings& settings,
                                                                           pelio::SettingsMask* read)
{
    try {
        return pelio::LoadSettings(settings, read);
    } catch (...) {
        return false; // out of memory: what was read stays marked, the rest is left as it was
    }
}

extern "C" __attribute__((visibility("default"))) bool
pelio_settings_save(const pelio::Settings& settings, const pelio::SettingsMask& which, std::string& failure)
{
    try {
        failure = pelio::SaveSettings(settings, which);
        return failure.empty();
    } catch (...) {
        return false; // out of memory: the transaction was not committed, the store stays as it was
    }
}

extern "C" __attribute__((visibility("default"))) bool pelio_settings_kept_aside(std::string& name)
{
    try {
        name = pelio::TakeKeptAsideStore();
        return true;
    } catch (...) {
        return false; // out of memory
    }
}

extern "C" __attribute__((visibility("default"))) bool pelio_window_size_load(pelio::WindowSize& size)
{
    try {
        return pelio::LoadWindowSize(size);
    } catch (...) {
        return false; // out of memory: nothing read
    }
}

extern "C" __attribute__((visibility("default"))) bool pelio_window_size_save(const pelio::WindowSize& size,
                                                                              std::string& failure)
{
    try {
        failure = pelio::SaveWindowSize(size);
        return failure.empty();
    } catch (...) {
        return false; // out of memory: the transaction was not committed
    }
}

static_assert(std::is_same_v<decltype(&pelio_settings_load), pelio::LoadSettingsFunction>);
static_assert(std::is_same_v<decltype(&pelio_settings_save), pelio::SaveSettingsFunction>);
static_assert(std::is_same_v<decltype(&pelio_settings_kept_aside), pelio::KeptAsideFunction>);
static_assert(std::is_same_v<decltype(&pelio_window_size_load), pelio::LoadWindowSizeFunction>);
static_assert(std::is_same_v<decltype(&pelio_window_size_save), pelio::SaveWindowSizeFunction>);
