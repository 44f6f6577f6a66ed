#include "app/ProgramFont.h"

#include <QApplication>

#include "platform/ui/DialogTemplate.h"
#include "res/resource.h"
#include "res/templates.h"

namespace pelio {

void UseProgramFont()
{
    if (const DialogTemplate* main = FindDialogTemplate(IDD_PELIO_DIALOG))
        QApplication::setFont(WithDialogFallback(QApplication::font(), main->fontFace));
}

} // namespace pelio
