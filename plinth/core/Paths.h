#pragma once
// Where things live: the program folder and the common program files folder.

#include <string>

// The folder of the running executable, ending with "/".
std::string GetExePath();

// "${XDG_DATA_HOME:-$HOME/.local/share}/Common Files", without a trailing
// slash; empty when neither variable gives a folder. The folder is not created.
std::string GetCommonFilesFolder();
