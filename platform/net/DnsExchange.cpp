#include "platform/net/DnsExchange.h"

#include "platform/module/Module.h"

namespace pelio {

std::unique_ptr<DnsExchange> DnsExchange::Open(const DnsRequest& request, std::string& reason)
{
    // Loaded once, by the first DNS request, and never unloaded: a worker may still be in it
    // while the program's statics go.
    static const Module& module = *new Module(PELIO_DNS_MODULE);
    const auto open = reinterpret_cast<DnsOpenFunction>(module.Symbol(kDnsOpenSymbol));
    if (!open) {
        reason = module.IsLoaded() ? std::string("DNS module without ") + kDnsOpenSymbol
                                   : "DNS module not loaded: " + module.Failure();
        return nullptr;
    }
    return std::unique_ptr<DnsExchange>(open(request, reason));
}

} // namespace pelio
