/*
 * Puts the main dialog's face behind the current application font; without that dialog template
 * the font stays unchanged.
 */
#include "app/ProgramFont.h"

#include <QApplication>

#include "platform/ui/DialogTemplate.h"
#include "res/Resource.h"
#include "res/Templates.h"

namespace pelio {

void UseProgramFont()
{
    if (const DialogTemplate* main = FindDialogTemplate(IDD_PELIO_DIALOG))
        QApplication::setFont(WithDialogFallback(QApplication::font(), main->fontFace));
}

} // namespace pelio
