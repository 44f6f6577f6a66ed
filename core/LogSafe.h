// The one cleaner of text from outside (a peer's greeting, reply or cause, a file name, a stored
// value) before it goes anywhere a person reads it: the window's log, standard error and the
// journal, notifications, the tooltip, `pelio config show`. No byte of a peer's may move, retitle
// or clear a terminal, nor reach a widget as text that is not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelio {

enum class LineBreaks
{
    Keep,   // CR and LF stay: the log's line rules show them as spaces, the export keeps them
    Escape, // CR and LF too become escapes: the text stays on one line of its own
};

// `text` with every control character in a visible form: C0 controls and DEL as "\x1b", a C1
// control that UTF-8 encodes as "\u009b", and every byte that does not belong to valid UTF-8
// (a C1 control on its own, Shift-JIS, Latin-1) as "\x9b". Valid UTF-8 otherwise passes
// unchanged (Japanese text included), and so does a backslash: cleaning clean text changes
// nothing. At most `maxBytes` of `text` are read, cut at the start of a character.
std::string LogSafe(std::string_view text, LineBreaks breaks = LineBreaks::Keep,
                    std::size_t maxBytes = std::string_view::npos);

} // namespace pelio
