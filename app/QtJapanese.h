// QtJapanese: Qt's own standard texts in Japanese (message-box buttons, file dialogs, the edit
// fields' menus), from Qt's translation `qtbase_ja` in QLibraryInfo's translations folder.
//
// Contract: created on the GUI thread after the application object, it installs the translation
// for its lifetime and removes it when destroyed. Where the translation is not installed, Qt's
// English texts stay (Loaded() false); nothing else changes.
#pragma once

#include <QTranslator>

namespace pelio {

class QtJapanese
{
public:
    QtJapanese();
    ~QtJapanese();
    QtJapanese(const QtJapanese&) = delete;
    QtJapanese& operator=(const QtJapanese&) = delete;

    bool Loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

} // namespace pelio
