/*
 * Passes each settings call on to a function looked up in the store module. The constructor loads
 * the module, fills the function pointers and records in m_failure what went wrong. Each method
 * tests its own pointer before the call, so an object whose module did not load can still be used.
 */
#include "app/SettingsModule.h"

namespace pelio {

SettingsModule::SettingsModule() : m_module(PELIO_STORE_MODULE)
{
    m_load = reinterpret_cast<LoadSettingsFunction>(m_module.Symbol(kLoadSettingsSymbol));
    m_save = reinterpret_cast<SaveSettingsFunction>(m_module.Symbol(kSaveSettingsSymbol));
    m_keptAside = reinterpret_cast<KeptAsideFunction>(m_module.Symbol(kKeptAsideSymbol));
    m_loadSize = reinterpret_cast<LoadWindowSizeFunction>(m_module.Symbol(kLoadWindowSizeSymbol));
    m_saveSize = reinterpret_cast<SaveWindowSizeFunction>(m_module.Symbol(kSaveWindowSizeSymbol));
    // Asked first, because IsLoaded() is false in this case too and would hide the loader's own
    // reason.
    if (!m_module.IsLoaded())
        m_failure = "store module not loaded: " + m_module.Failure();
    else if (!IsLoaded())
        m_failure = "store module without its entry points";
}

bool SettingsModule::Load(Settings& settings, SettingsMask* read)
{
    // Cleared here as well, since without an entry point nothing else would touch the caller's
    // mask.
    if (read)
        read->reset();
    return m_load && m_load(settings, read);
}

std::string SettingsModule::Save(const Settings& settings, const SettingsMask& which)
{
    // A null pointer made IsLoaded() false in the constructor, so m_failure holds a text and
    // cannot pass for the empty result of a save that worked.
    if (!m_save)
        return m_failure;
    std::string failure;
    return m_save(settings, which, failure) ? std::string() : failure;
}

bool SettingsModule::LoadWindowSize(WindowSize& size)
{
    return m_loadSize && m_loadSize(size);
}

std::string SettingsModule::SaveWindowSize(const WindowSize& size)
{
    if (!m_saveSize)
        return m_failure;
    std::string failure;
    return m_saveSize(size, failure) ? std::string() : failure;
}

std::string SettingsModule::KeptAside()
{
    std::string name;
    // After a failed call the name may hold anything, so it is emptied to mean that nothing was
    // kept aside.
    if (m_keptAside && !m_keptAside(name))
        name.clear();
    return name;
}

} // namespace pelio
