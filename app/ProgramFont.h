// The font of every text outside the dialogs (menus, tool tips, message boxes): the application
// font with the main dialog's Japanese face as its first fallback, so that one Japanese font is
// loaded for the whole program (a second one costs megabytes). Call once the QApplication exists.
#pragma once

namespace pelio {

void UseProgramFont();

} // namespace pelio
