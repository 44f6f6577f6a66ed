// BindServer: a real BIND 9 named (Debian's bind9) on 127.0.0.1 and ::1 at a free high port, with
// a configuration, zones and TSIG keys of its own in a temporary directory, for the tests of the
// RFC 2136 client. Checked from outside with Debian's dig.
//
// Keys, made with tsig-keygen: UpdateKey() (hmac-sha256), Sha512Key() (hmac-sha512) and
// LongKey() (hmac-sha512, a name of 206 characters, which makes a signed update too large for a
// datagram) may change every name of both zones (update-policy zonesub); StrangerKey() is known
// to the server but granted nothing. Zones:
// - Zone() "pelio.test": "two" holds A 192.0.2.1 and 192.0.2.2, AAAA 2001:db8::2 and a TXT
//   record; "ns" an A record. Nothing else.
// - HiddenZone() "hidden.test": the same keys may update it, but the server answers no query for
//   it that is not signed by one of them (allow-query), so an update there lands but can never be
//   seen by a plain query.
// It needs /usr/sbin/named, /usr/sbin/tsig-keygen and /usr/bin/dig, not root. IsRunning() tells
// whether it started, WhyNot() why not, so that a test can skip.
//
//   pelio::test::BindServer bind;
//   if (!bind.IsRunning()) GTEST_SKIP() << bind.WhyNot();
//   EXPECT_EQ(bind.Dig("two.pelio.test", "A"), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelio::test {

class BindServer
{
public:
    struct Key
    {
        std::string name;
        std::string algorithm;
        std::string secret; // Base64
    };

    BindServer();
    ~BindServer();
    BindServer(const BindServer&) = delete;
    BindServer& operator=(const BindServer&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    const std::string& WhyNot() const { return m_whyNot; }
    std::uint16_t Port() const { return m_port; }
    static std::string Zone() { return "pelio.test"; }
    static std::string HiddenZone() { return "hidden.test"; }

    const Key& UpdateKey() const { return m_keys[0]; }
    const Key& Sha512Key() const { return m_keys[1]; }
    const Key& StrangerKey() const { return m_keys[2]; }
    const Key& LongKey() const { return m_keys[3]; }

    // The records of `type` ("A", "AAAA", "TXT") that the server answers for `name`, as dig's
    // +short prints them, sorted; empty for none (and when dig fails).
    std::vector<std::string> Dig(const std::string& name, const std::string& type) const;
    // The TTL of the first record of `type` that the server answers for `name`; -1 for none.
    long Ttl(const std::string& name, const std::string& type) const;
    // The zone's serial as the server answers it; 0 when it does not.
    std::uint32_t Serial(const std::string& zone = Zone()) const;
    // What named logged so far (for a failure's message).
    std::string Log() const;

private:
    bool Start();
    bool MakeKey(const std::string& name, const std::string& algorithm);

    std::string m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::vector<Key> m_keys;
    std::string m_whyNot;
};

} // namespace pelio::test
