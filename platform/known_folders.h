// The user's and the program's folders, in place of the platform's known
// folders. Every call reads the environment afresh (tests change HOME and
// the XDG variables). Paths use "/"; only ProgramFolder ends with one.
#pragma once

#include <string>

namespace qx {

// The folder of the running executable (from /proc/self/exe) with a
// trailing "/"; "/" when it cannot be read.
std::string ProgramFolder();

// $HOME, else the password database's home; "/" when neither gives one.
std::string HomeFolder();

// The user's documents and desktop folders as user-dirs.dirs names them
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs; a value is
// "$HOME/..." or an absolute path in double quotes); without an entry,
// $HOME/Documents and $HOME/Desktop. The folders are not created.
std::string DocumentsFolder();
std::string DesktopFolder();

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::string DataHome();

// Creates the folder and its missing parents (an existing folder is fine);
// false when it cannot be made or is not a folder.
bool MakeFolders(const std::string& path);

}  // namespace qx
