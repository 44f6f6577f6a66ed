// The UI seam: button sets and defaults, filters, the offscreen answers and the scripted fixture.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/ui/Ui.h"
#include "tests/support/UiAnswers.h"

using namespace pelio;

TEST(UiSeam, MessageBoxTypesOfferTheirAnswersAndDefault)
{
    struct Case
    {
        UINT type;
        std::vector<int> answers;
        int defaultAnswer;
    };
    // The type combines a button set, an icon and a default position in separate bit fields. The
    // rows mix them to show that an icon changes neither the answers nor the default.
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, IDOK},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONEXCLAMATION, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES}, // no third button: the first
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, IDABORT},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(MessageBoxAnswers(c.type), c.answers);
        EXPECT_EQ(DefaultMessageBoxAnswer(c.type), c.defaultAnswer);
    }
}

TEST(UiSeam, WindowsFiltersBecomeQtNameFilters)
{
    struct Case
    {
        const char* windows;
        QStringList qt;
    };
    // The Windows form is a list of name|pattern pairs, with or without the closing "||". Qt wants
    // one string per filter, with the patterns in brackets and separated by spaces. A name that
    // already shows its pattern does not get it twice, while "Text" with *.txt becomes "Text
    // (*.txt)".
    const Case cases[] = {
        {"TXT (*.txt)|*.txt||", {"TXT (*.txt)"}},
        {"TXT (*.txt)|*.txt", {"TXT (*.txt)"}},
        {"Text|*.txt|All files|*.*||", {"Text (*.txt)", "All files (*.*)"}},
        {"Web (*.htm;*.html)|*.htm;*.html||", {"Web (*.htm *.html)"}},
        {"", {}},
        {"||", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(ToQtNameFilters(c.windows), c.qt);
    }
}

TEST(UiSeam, FileDialogsOpenAtTheNamedFilesFolderOrAtHome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const std::string home = QDir::homePath().toStdString();
    // The file itself need not exist, but its folder must, or the answer is the home folder. A
    // bare file name has no folder and also leads home, not to the current directory. A path with
    // ".." comes back resolved.
    const std::pair<std::string, std::string> cases[] = {
        {folder + "/page.html", folder},
        {folder + "/sub/page.html", folder + "/sub"},
        {folder + "/sub/../page.html", folder},
        {folder + "/sub", folder}, // a folder named as the file: the folder it sits in
        {folder + "/missing/page.html", home},
        {"page.html", home},
        {"", home},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FolderOfField(path), expected);
    }
}

TEST(UiSeam, RealDialogsOffscreenAnswerWithTheDefaultOrCancel)
{
    // Must hold before the calls below: on a real screen these boxes would wait for a user.
    ASSERT_TRUE(IsOffscreenPlatform());
    QtUi ui;
    EXPECT_EQ(ui.MessageBox(nullptr, "終了しますか?", "pelio", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(ui.MessageBox(nullptr, "text", "pelio", MB_OK), IDOK);
    // A suggested file name does not count as an answer: the dialog still reports a cancel.
    EXPECT_EQ(ui.GetSaveFileName(nullptr, {"", "log.txt", "txt", "TXT (*.txt)|*.txt||", true}), std::nullopt);
    EXPECT_EQ(ui.GetOpenFileName(nullptr, {}), std::nullopt);
}

TEST(UiAnswersFixture, AnswersInOrderAndRecordsEveryBox)
{
    // Remembered to show that the fixture puts the earlier Ui back when its scope ends.
    Ui* before = &GetUi();
    {
        UiAnswers answers;
        EXPECT_EQ(&GetUi(), &answers);
        // Message box answers and file answers are scripted separately, and both are used up in
        // the order they were pushed.
        answers.PushAnswer(IDNO);
        answers.PushAnswer(IDCANCEL);
        answers.PushFile("/tmp/out.txt");
        // A scripted cancel. It is an answer like the others, so the call that receives it does
        // not count as unscripted.
        answers.PushFile(std::nullopt);

        std::vector<std::string> seenByHook;
        answers.SetHook([&](const UiAnswers::Shown& shown) { seenByHook.push_back(shown.text); });

        EXPECT_EQ(MessageBox(nullptr, "first", "Pelio", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
        EXPECT_EQ(MessageBox(nullptr, "second", "Pelio", MB_YESNOCANCEL), IDCANCEL);
        FileDialogRequest save{"", "Pelio.txt", "txt", "TXT (*.txt)|*.txt||", true};
        EXPECT_EQ(GetSaveFileName(nullptr, save), "/tmp/out.txt");
        EXPECT_EQ(GetOpenFileName(nullptr, {}), std::nullopt);
        EXPECT_EQ(answers.Unscripted(), 0);

        // Beyond the script: the default button, and a cancelled dialog.
        EXPECT_EQ(MessageBox(nullptr, "third", "Pelio", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
        EXPECT_EQ(GetOpenFileName(nullptr, {}), std::nullopt);
        EXPECT_EQ(answers.Unscripted(), 2);

        const auto& shown = answers.ShownDialogs();
        // Three message boxes, one save dialog and two open dialogs, with the two unscripted calls
        // included.
        ASSERT_EQ(shown.size(), 6u);
        EXPECT_EQ(shown[0].kind, UiAnswers::Kind::MessageBox);
        EXPECT_EQ(shown[0].text, "first");
        EXPECT_EQ(shown[0].caption, "Pelio");
        EXPECT_EQ(shown[0].type, MB_YESNOCANCEL | MB_ICONQUESTION);
        EXPECT_EQ(shown[0].answer, IDNO);
        EXPECT_EQ(shown[2].kind, UiAnswers::Kind::SaveFile);
        EXPECT_EQ(shown[2].request.fileName, "Pelio.txt");
        EXPECT_EQ(shown[2].request.defaultExt, "txt");
        EXPECT_EQ(shown[2].request.filter, "TXT (*.txt)|*.txt||");
        EXPECT_EQ(shown[2].path, "/tmp/out.txt");
        EXPECT_EQ(shown[3].kind, UiAnswers::Kind::OpenFile);
        EXPECT_EQ(answers.MessageBoxes().size(), 3u);
        // The hook ran for file dialogs too, not just for message boxes.
        EXPECT_EQ(seenByHook.size(), 6u);
        EXPECT_EQ(seenByHook[1], "second");
    }
    EXPECT_EQ(&GetUi(), before);
}
