#include "platform/tls_channel.h"

#include <dlfcn.h>

#include <string>

namespace pelio {
namespace {

// The module, loaded once for the life of the program and never unloaded; its entry point, or
// why there is none.
struct TlsModule
{
    TlsOpenFunction open = nullptr;
    std::string failure;
};

TlsModule Load()
{
    TlsModule module;
    // A bare name: the program's own run path finds the module (the build's library folder, or
    // the installed lib/pelio), then the system's library path.
    void* handle = ::dlopen(PELIO_TLS_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        module.failure = std::string("TLS module not loaded: ") + (error ? error : PELIO_TLS_MODULE);
        return module;
    }
    module.open = reinterpret_cast<TlsOpenFunction>(::dlsym(handle, kTlsOpenSymbol));
    if (!module.open)
        module.failure = std::string("TLS module without ") + kTlsOpenSymbol;
    return module;
}

} // namespace

std::unique_ptr<TlsChannel> TlsChannel::Open(int fd, const std::string& host, Clock::time_point deadline,
                                             std::string& reason)
{
    static const TlsModule module = Load();
    if (!module.open) {
        reason = module.failure;
        return nullptr;
    }
    return std::unique_ptr<TlsChannel>(module.open(fd, host, deadline, reason));
}

} // namespace pelio
