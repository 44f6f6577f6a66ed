// Fuzz target for the HTTP reply reader: any bytes, fed in pieces whose size the input's first
// byte chooses (and against a small body bound when its top bit is set), then the end of the
// stream, must leave the reader within its bounds and in a state that keeps its promises.
#include "trace/HttpReplyReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    using State = pelio::HttpReplyReader::State;
    const std::size_t piece = 1 + data[0] % 16;
    const std::size_t maxBody = (data[0] & 0x80) ? 16 : 4096;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    pelio::HttpReplyReader reader(maxBody);
    State state = State::More;
    while (!rest.empty()) {
        const std::string body = reader.Body();
        const State before = state;
        state = reader.Feed(rest.substr(0, piece));
        rest.remove_prefix(std::min(piece, rest.size()));
        Check(state == reader.GetState());
        Check(reader.Body().size() <= maxBody);
        Check(reader.Body().compare(0, body.size(), body) == 0); // the body only grows
        if (before != State::More)
            Check(state == before && reader.Body() == body); // nothing more is read
    }
    state = reader.EndOfStream();
    Check(state != State::More);
    Check(reader.Failure().empty() == (state == State::Done));
    if (state == State::Done) {
        Check(reader.HeadersDone());
        Check(reader.Status() >= 100 && reader.Status() <= 599);
        Check(reader.BodyComplete() || reader.Body().size() == maxBody);
    }
    return 0;
}
