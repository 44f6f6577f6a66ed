// Qt's standard texts come in Japanese once the translation is installed, and in English again
// once it is removed.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include "app/QtJapanese.h"

namespace pelio {
namespace {

QString ButtonText(QMessageBox::StandardButton which)
{
    QMessageBox box(QMessageBox::Information, QString(), QString(),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return box.button(which)->text();
}

TEST(QtJapaneseTest, MessageBoxButtonsReadJapaneseWhileInstalled)
{
    {
        const QtJapanese texts;
        ASSERT_TRUE(texts.Loaded()) << "qtbase_ja is missing (qt6-translations-l10n)";
        EXPECT_EQ(ButtonText(QMessageBox::Yes).toStdString(), "はい(&Y)");
        EXPECT_EQ(ButtonText(QMessageBox::No).toStdString(), "いいえ(&N)");
        EXPECT_EQ(ButtonText(QMessageBox::Cancel).toStdString(), "キャンセル");
    }
    EXPECT_EQ(ButtonText(QMessageBox::Yes).toStdString(), "&Yes");
}

} // namespace
} // namespace pelio
