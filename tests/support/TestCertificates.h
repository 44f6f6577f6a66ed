// TestCertificates: a test certificate authority and a server certificate signed by it, made with
// the openssl command in a directory of the caller's, for TLS fixtures (FTP servers over TLS).
//
// The server certificate names exactly `names` (subjectAltName entries such as "DNS:localhost" or
// "IP:127.0.0.1"; no names: no subjectAltName at all) and has the subject CN `commonName`; its key
// is an EC P-256 key, so making both takes milliseconds. The authority is
// trusted only where SSL_CERT_FILE names CaFile(). Ok() tells whether every file was made.
//
//   pelio::test::TestCertificates certificates(dir, {"DNS:localhost", "IP:127.0.0.1"});
//   ::setenv("SSL_CERT_FILE", certificates.CaFile().c_str(), 1);
#pragma once

#include <string>
#include <vector>

namespace pelio::test {

class TestCertificates
{
public:
    TestCertificates(const std::string& dir, const std::vector<std::string>& names,
                     const std::string& commonName = "Pelio Test Server");

    bool Ok() const { return m_ok; }
    std::string CaFile() const { return m_dir + "/ca.pem"; }
    std::string CertFile() const { return m_dir + "/server.pem"; }
    std::string KeyFile() const { return m_dir + "/server.key"; }

private:
    std::string m_dir;
    bool m_ok = false;
};

} // namespace pelio::test
