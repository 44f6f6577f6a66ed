// The exit question as the program shows it, for the desktop tests to compare with: the same box
// through the same UI seam, with Qt's Japanese texts ("ja") or Qt's English ones ("en").
#include <QApplication>

#include <cstring>
#include <memory>

#include "app/ProgramFont.h"
#include "app/QtJapanese.h"
#include "platform/ui/Ui.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    pelio::UseProgramFont();
    std::unique_ptr<pelio::QtJapanese> japanese;
    if (argc > 1 && std::strcmp(argv[1], "ja") == 0)
        japanese = std::make_unique<pelio::QtJapanese>();
    pelio::MessageBox(nullptr, "現在の設定は公開状態になっていますが\n設定を非公開状態にしますか", "Pelio",
                      pelio::MB_YESNOCANCEL | pelio::MB_ICONINFORMATION);
    return 0;
}
