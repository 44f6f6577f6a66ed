// Loading and saving the settings record in the per-user store, key Software\Tolvarin\Pelio under
// HKEY_CURRENT_USER, one value per setting, named like the setting.
//
// Called only by CPelioDlg::LoadSaveSettings on the main window's thread: once with save = false
// during start-up, once with save = true when the window is destroyed. Nothing is reported in any
// case: a key that cannot be opened leaves the record as it is (a save is skipped), a value that
// is missing or unreadable leaves its setting as it is, and write errors are passed over. A save
// is one transaction, skipped when another tool keeps the store locked. The password is stored
// only in its protected text form (crypt/PasswordCrypt.h).
#pragma once

#include "core/Settings.h"

namespace pelio {

void LoadSaveSettings(Settings& settings, bool save);

} // namespace pelio
