// The one rule for text that travels on the control connection.
#pragma once

#include <string_view>

namespace pelio {

// True when `text` can travel as an FTP command argument: it holds no CR, LF or NUL.
bool IsSafeFtpText(std::string_view text);

} // namespace pelio
