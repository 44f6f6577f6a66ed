/*
 * Loads the catalogue into a member translator and installs it; the flag set there decides whether
 * the destructor removes it.
 */
#include "app/QtJapanese.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace pelio {

CQtJapanese::CQtJapanese()
{
    m_loaded = m_translator.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
               QCoreApplication::installTranslator(&m_translator);
}

CQtJapanese::~CQtJapanese()
{
    if (m_loaded)
        QCoreApplication::removeTranslator(&m_translator);
}

} // namespace pelio
