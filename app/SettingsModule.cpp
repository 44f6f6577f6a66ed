#include "app/SettingsModule.h"

#include <dlfcn.h>

namespace pelio {

CSettingsModule::CSettingsModule()
{
    // A bare name: the program's run path finds the module, as it finds the TLS module.
    m_handle = ::dlopen(PELIO_STORE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = ::dlerror();
        m_failure = std::string("store module not loaded: ") + (error ? error : PELIO_STORE_MODULE);
        return;
    }
    m_load = reinterpret_cast<LoadSettingsFunction>(::dlsym(m_handle, kLoadSettingsSymbol));
    m_save = reinterpret_cast<SaveSettingsFunction>(::dlsym(m_handle, kSaveSettingsSymbol));
    if (!IsLoaded())
        m_failure = "store module without its entry points";
}

CSettingsModule::~CSettingsModule()
{
    if (m_handle)
        ::dlclose(m_handle);
}

bool CSettingsModule::Load(Settings& settings, SettingsMask* read)
{
    if (read)
        read->reset();
    return m_load && m_load(settings, read);
}

void CSettingsModule::Save(const Settings& settings, const SettingsMask& which)
{
    if (m_save)
        m_save(settings, which);
}

} // namespace pelio
