/*
 * Converts between bytes and Base64 text through QByteArray. Qt's encoder gives one unbroken line,
 * so the encoder here adds the line breaks itself; the decoder needs no matching step, because it
 * skips them.
 */
#include "crypt/Base64.h"

#include <QByteArray>

#include <string_view>

namespace pelio {

namespace {
constexpr std::size_t kLineLength = 76;
}

std::string Base64Encode(std::span<const std::uint8_t> bytes)
{
    const QByteArray encoded =
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toBase64();
    const std::string_view whole(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    std::string text;
    text.reserve(whole.size() + whole.size() / kLineLength * 2);
    for (std::size_t start = 0; start < whole.size(); start += kLineLength) {
        const std::string_view line = whole.substr(start, kLineLength);
        text.append(line);
        // 57 bytes encode to 76 characters and end with CR LF; 60 bytes encode to 80, giving one
        // full line, CR LF and 4 characters without a break.
        if (line.size() == kLineLength)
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
