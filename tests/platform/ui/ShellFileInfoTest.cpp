// The shell's type names and icons by extension pattern: known types from the MIME database, a
// generic answer for "*" and for extensions nobody knows, and no answer for other patterns.
#include <gtest/gtest.h>

#include <QLocale>

#include "platform/ui/ShellFileInfo.h"

using namespace pelio;

namespace {

TEST(ShellTest, KnownExtensionsGetTheirTypeAndAnIcon)
{
    for (const char* pattern : {"*.html", "*.png", "*.txt", "*.pdf"}) {
        SCOPED_TRACE(pattern);
        ShellFileInfo info;
        ASSERT_TRUE(GetShellFileInfo(pattern, info));
        EXPECT_FALSE(info.typeName.empty());
        // A known type must not merely have fallen back to the generic answer.
        EXPECT_NE(info.typeName, GenericShellFileInfo().typeName);
        EXPECT_FALSE(info.icon.isNull());
    }
    ShellFileInfo html;
    ShellFileInfo png;
    ASSERT_TRUE(GetShellFileInfo("*.html", html));
    ASSERT_TRUE(GetShellFileInfo("*.png", png));
    EXPECT_NE(html.typeName, png.typeName);
}

TEST(ShellTest, TypeNamesAreJapaneseWhateverTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ShellFileInfo html;
    ShellFileInfo png;
    // The outcome is kept in a variable instead of being asserted here: a failed ASSERT leaves the
    // test at once, and the German default would leak into later tests.
    const bool found = GetShellFileInfo("*.htm", html) && GetShellFileInfo("*.gif", png);
    EXPECT_EQ(QLocale().language(), QLocale::German); // the user's locale stays as it was
    // Restored before the first ASSERT for that reason.
    QLocale::setDefault(saved);
    ASSERT_TRUE(found);
    EXPECT_EQ(html.typeName, "HTML ドキュメント");
    EXPECT_EQ(png.typeName, "GIF 画像");
}

TEST(ShellTest, BarePatternAndUnknownExtensionsGetTheGenericAnswer)
{
    ShellFileInfo bare;
    ASSERT_TRUE(GetShellFileInfo("*", bare));
    EXPECT_EQ(bare.typeName, "ファイル");
    EXPECT_FALSE(bare.icon.isNull());
    // Equal cache keys mean the very same icon data, not just a similar picture.
    EXPECT_EQ(bare.icon.cacheKey(), GenericShellFileInfo().icon.cacheKey());

    ShellFileInfo unknown;
    ASSERT_TRUE(GetShellFileInfo("*.pelioxyz", unknown));
    // The name is built from the extension in capitals, followed by the generic word.
    EXPECT_EQ(unknown.typeName, "PELIOXYZ ファイル");
    EXPECT_EQ(unknown.icon.cacheKey(), GenericShellFileInfo().icon.cacheKey());

    ShellFileInfo trailingDot;
    // Nothing follows the dot, so there is no extension to name and the plain generic text is
    // used.
    ASSERT_TRUE(GetShellFileInfo("*.", trailingDot));
    EXPECT_EQ(trailingDot.typeName, "ファイル");
}

TEST(ShellTest, OtherPatternsAreRefusedAndLeaveTheAnswerAlone)
{
    for (const char* pattern : {"", "html", "x.html", "*html", "**"}) {
        SCOPED_TRACE(pattern);
        // Filled beforehand so that a refused call which still wrote to the answer would be
        // noticed.
        ShellFileInfo info{QIcon(), "unchanged"};
        EXPECT_FALSE(GetShellFileInfo(pattern, info));
        EXPECT_EQ(info.typeName, "unchanged");
    }
}

} // namespace
