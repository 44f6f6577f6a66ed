/*
 * Qt keeps only a pointer to the translator, so m_loaded, true only if both loading and installing
 * worked, tells the destructor whether to take it out.
 */
#include "app/QtJapanese.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace pelio {

QtJapanese::QtJapanese()
{
    m_loaded = m_translator.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
               QCoreApplication::installTranslator(&m_translator);
}

QtJapanese::~QtJapanese()
{
    if (m_loaded)
        QCoreApplication::removeTranslator(&m_translator);
}

} // namespace pelio
