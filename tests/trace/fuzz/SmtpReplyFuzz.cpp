// Fuzz target for the mail server's reply, from its bytes to the address published: any bytes,
// fed in pieces whose size the input's first byte chooses, must leave the reader within its
// bounds and keeping its promises, and the address taken from a whole reply must be an IPv4 or
// IPv6 address in its one canonical text.
#include "trace/SmtpReplyReader.h"
#include "trace/TraceRules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    using pelio::SmtpReplyReader;
    using State = SmtpReplyReader::State;
    const std::size_t piece = 1 + data[0] % 32;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    SmtpReplyReader reader;
    std::size_t taken = 0;
    while (!rest.empty() && reader.GetState() == State::More) {
        const std::string before = reader.Text();
        std::size_t used = 0;
        const State state = reader.Feed(rest.substr(0, piece), used);
        Check(state == reader.GetState());
        Check(used <= std::min(piece, rest.size()));
        Check(reader.Text().size() <= SmtpReplyReader::kMaxSmtpReply);
        Check(reader.Text().compare(0, before.size(), before) == 0); // the text only grows
        if (state == State::More)
            Check(used == std::min(piece, rest.size()));
        taken += used;
        rest.remove_prefix(std::min(piece, rest.size()));
    }
    const std::string& text = reader.Text();
    Check(reader.Failure().empty() == (reader.GetState() != State::Failed));
    if (reader.GetState() != State::Done)
        return 0;
    // Done: the text is the bytes taken, ending in the last line's end, its code that of the first line.
    Check(text.size() == taken && text == std::string(reinterpret_cast<const char*>(data) + 1, taken));
    Check(text.back() == '\n' && reader.Code() >= 200 && reader.Code() <= 599);
    Check(text.compare(0, 3, std::to_string(reader.Code())) == 0);

    const std::string reply = pelio::TextUpToNul(text);
    const std::optional<std::string> bracketed = pelio::BracketedAddress(reply);
    const std::optional<std::string> address = bracketed ? pelio::WanAddress(*bracketed) : std::nullopt;
    const std::optional<pelio::ReachedAddress> reached = address ? pelio::AddressReachOf(*address) : std::nullopt;
    Check(!address || reached); // a WAN address is always an address
    if (reached) {
        const std::string& published = reached->address;
        Check(pelio::IsIpAddressText(published));
        Check(pelio::AddressReachOf(published)->address == published); // canonical: one text per address
        Check(std::all_of(published.begin(), published.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        }));
    }
    return 0;
}
