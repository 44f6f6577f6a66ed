#include "platform/ui/ShellFileInfo.h"

#include <QApplication>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <map>

namespace pelio {

namespace {

constexpr const char* kGenericType = "ファイル"; // "file", as the shell names an unknown type

// A theme icon by name, or a null icon when the theme has none.
QIcon ThemeIcon(const QString& name)
{
    return !name.isEmpty() && QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : QIcon();
}

// A plain page, for when neither the icon theme nor a widget style can give a file icon.
QIcon DrawnPageIcon()
{
    QPixmap page(16, 16);
    page.fill(Qt::transparent);
    QPainter painter(&page);
    painter.setPen(QColor(96, 96, 96));
    painter.setBrush(Qt::white);
    painter.drawRect(3, 1, 10, 13);
    painter.drawLine(5, 5, 11, 5);
    painter.drawLine(5, 8, 11, 8);
    painter.drawLine(5, 11, 9, 11);
    return QIcon(page);
}

QIcon GenericIcon()
{
    for (const char* name : {"text-x-generic", "application-octet-stream", "unknown"}) {
        QIcon icon = ThemeIcon(QString::fromLatin1(name));
        if (!icon.isNull())
            return icon;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return DrawnPageIcon();
}

// The type's name in Japanese, as the rest of the interface, whatever the user's locale:
// QMimeType::comment() speaks the default locale's language, so that is Japanese for the call.
QString JapaneseComment(const QMimeType& type)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    QString comment = type.comment();
    QLocale::setDefault(saved);
    return comment;
}

ShellFileInfo LookUp(const QString& extension)
{
    ShellFileInfo info = GenericShellFileInfo();
    if (extension.isEmpty())
        return info;
    // The name patterns alone: mimeTypesForFileName() never opens a file.
    static const QMimeDatabase database;
    const QList<QMimeType> types = database.mimeTypesForFileName(QStringLiteral("x.") + extension);
    if (types.isEmpty()) {
        info.typeName = extension.toUpper().toStdString() + " " + kGenericType;
        return info;
    }
    const QMimeType& type = types.front();
    info.typeName = JapaneseComment(type).toStdString();
    QIcon icon = ThemeIcon(type.iconName());
    if (icon.isNull())
        icon = ThemeIcon(type.genericIconName());
    if (!icon.isNull())
        info.icon = icon;
    return info;
}

} // namespace

const ShellFileInfo& GenericShellFileInfo()
{
    static const ShellFileInfo generic{GenericIcon(), kGenericType};
    return generic;
}

const ShellFileInfo& LinkShellFileInfo()
{
    static const ShellFileInfo link{QIcon::fromTheme(QStringLiteral("inode-symlink"), GenericIcon()),
                                    "シンボリック リンク"}; // symbolic link
    return link;
}

bool GetShellFileInfo(std::string_view pattern, ShellFileInfo& info)
{
    const ShellFileInfo* found = FindShellFileInfo(pattern);
    if (!found)
        return false;
    info = *found;
    return true;
}

const ShellFileInfo* FindShellFileInfo(std::string_view pattern)
{
    if (pattern.empty() || pattern.front() != '*')
        return nullptr;
    pattern.remove_prefix(1);
    if (!pattern.empty() && pattern.front() != '.')
        return nullptr;
    if (!pattern.empty())
        pattern.remove_prefix(1);

    // Looked up by the extension's bytes, so a listing's rows cost no conversion once their
    // extension is known.
    static std::map<std::string, ShellFileInfo, std::less<>> cache;
    auto found = cache.find(pattern);
    if (found == cache.end())
        found = cache
                    .emplace(std::string(pattern),
                             LookUp(QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()))))
                    .first;
    return &found->second;
}

} // namespace pelio
