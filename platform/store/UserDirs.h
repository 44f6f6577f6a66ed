// The per-user folders of the XDG base-directory rules, shared by the store and the key container.
#pragma once

#include <string>

namespace pelio {

// $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share. A relative or empty
// value is ignored, as the base-directory rules ask; so is a relative or empty $HOME, for which
// the home folder of the password database stands. Empty when there is no home folder either.
std::string XdgConfigHome();
std::string XdgDataHome();

// Creates every missing folder of `path` with mode 0700 (whatever the umask); folders that exist
// keep their mode. True when `path` is a folder afterwards.
bool MakeFolders(const std::string& path);

} // namespace pelio
