#include "platform/net/DnsExchange.h"

#include "platform/module/Module.h"

namespace pelio {

std::unique_ptr<DnsExchange> DnsExchange::Open(const DnsRequest& request, std::string& reason)
{
    // Loaded once, by the first DNS request, and never unloaded: a worker may still be in it
    // while the program's statics go.
    static const Module& module = *new Module(PELIO_DNS_MODULE);
    const auto open = reinterpret_cast<DnsOpenFunction>(module.EntryPoint("DNS", kDnsOpenSymbol, reason));
    if (!open)
        return nullptr;
    return std::unique_ptr<DnsExchange>(open(request, reason));
}

} // namespace pelio
