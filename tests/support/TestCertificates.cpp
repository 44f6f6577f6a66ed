/*
 * Runs openssl three times in a row: a self-signed authority, a server key with its signing
 * request, then that request signed by the authority. Every file lands in the caller's directory,
 * and the third run reads what the earlier steps wrote there.
 */
#include "tests/support/TestCertificates.h"
#include "tests/support/RunCommand.h"

#include <fstream>
#include <utility>

namespace pelio::test {

namespace {

bool RunOpenssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    return RunCommand(std::move(args));
}

} // namespace

TestCertificates::TestCertificates(const std::string& dir, const std::vector<std::string>& names,
                                   const std::string& commonName)
    : m_dir(dir)
{
    std::string altNames;
    for (const std::string& name : names)
        altNames += (altNames.empty() ? "" : ",") + name;
    {
        // The inner scope closes the stream, so the extensions are on file before openssl reads
        // them.
        std::ofstream ext(m_dir + "/server.ext", std::ios::trunc);
        if (!altNames.empty())
            ext << "subjectAltName=" << altNames << "\n";
        ext << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    // The && chain stops at the first command that fails, and m_ok is then false.
    m_ok = RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       m_dir + "/ca.key", "-out", CaFile(), "-days", "2", "-subj", "/CN=Pelio Test CA", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
           RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       KeyFile(), "-out", m_dir + "/server.csr", "-subj", "/CN=" + commonName}) &&
           RunOpenssl({"x509", "-req", "-in", m_dir + "/server.csr", "-CA", CaFile(), "-CAkey", m_dir + "/ca.key",
                       "-CAcreateserial", "-out", CertFile(), "-days", "2", "-extfile", m_dir + "/server.ext"});
}

} // namespace pelio::test
