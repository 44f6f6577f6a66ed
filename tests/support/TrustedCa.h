// TrustedCa: while it lives, TLS clients of this process trust the authority in `caFile` alone
// (SSL_CERT_FILE names it); at its end SSL_CERT_FILE is as it was before.
//
//   pelio::test::TrustedCa trust(server.CaFile());
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace pelio::test {

class TrustedCa
{
public:
    explicit TrustedCa(const std::string& caFile)
    {
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            m_old = old;
        ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    }
    ~TrustedCa()
    {
        if (m_old)
            ::setenv("SSL_CERT_FILE", m_old->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace pelio::test
