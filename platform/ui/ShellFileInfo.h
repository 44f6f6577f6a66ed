// The shell's view of a file type, as SHGetFileInfo gives it with SHGFI_USEFILEATTRIBUTES: the
// small icon and the type name for a file-name pattern such as "*.html", decided by the extension
// alone. Nothing on the local disk is looked at: the type comes from the shared MIME database's
// name patterns (QMimeDatabase), the icon from the icon theme, with a generic file icon and type
// where neither knows the extension, and for the bare "*".
//
// GUI thread only (icons need a QGuiApplication). Answers are remembered per pattern, so a long
// listing asks the database once per extension.
#pragma once

#include <string>
#include <string_view>

#include <QIcon>

namespace pelio {

struct ShellFileInfo
{
    QIcon icon;           // small icon (16 x 16 and whatever else the theme offers)
    std::string typeName; // UTF-8, e.g. "HTML document"; "ファイル" for the bare "*"
};

// Fills `info` for `pattern` ("*" followed by nothing or by ".ext"). False, with `info` left as
// it was, for a pattern of another form.
bool GetShellFileInfo(std::string_view pattern, ShellFileInfo& info);
// The same answer without a copy: the remembered one for `pattern`, valid for the program's
// life, or null for a pattern of another form.
const ShellFileInfo* FindShellFileInfo(std::string_view pattern);

// The generic file icon and type, as shown for "*".
const ShellFileInfo& GenericShellFileInfo();

// The icon and type of a symbolic link (the theme's link icon, else the generic one).
const ShellFileInfo& LinkShellFileInfo();

} // namespace pelio
