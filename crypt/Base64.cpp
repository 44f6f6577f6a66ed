#include "crypt/Base64.h"

#include <QByteArray>

#include <algorithm>

namespace pelio {

namespace {
constexpr std::size_t kLineLength = 76;
}

std::string Base64Encode(std::span<const std::uint8_t> bytes)
{
    const QByteArray encoded =
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toBase64();
    std::string text;
    text.reserve(encoded.size() + encoded.size() / kLineLength * 2);
    for (qsizetype start = 0; start < encoded.size(); start += kLineLength) {
        const qsizetype length = std::min<qsizetype>(kLineLength, encoded.size() - start);
        text.append(encoded.constData() + start, length);
        if (length == kLineLength)
            text += "\r\n";
    }
    return text;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text)
{
    // Qt's default decoding skips every character outside the alphabet, '=' included.
    const QByteArray decoded =
        QByteArray::fromBase64(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    return {decoded.begin(), decoded.end()};
}

} // namespace pelio
