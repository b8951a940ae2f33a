#pragma once
// Where things live: the program folder, and the user's folders for data,
// configuration, cache and runtime files after the XDG rules. Every place
// that needs one of the user's folders asks here.
//
// The rules: a variable that is unset, empty or not an absolute path is
// passed over for the fallback under $HOME (itself only when absolute). The
// folders come without a slash at the end and are not created.

#include <string>
#include <string_view>

// The folder of the running executable, ending with "/".
std::string GetExePath();

// The value of an environment variable that names a file, as UTF-8 (on
// Windows read in UTF-16, so that a name in any language arrives whole);
// empty when unset.
std::string GetEnvironmentPath(const char* name);

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither gives a folder.
std::string GetDataHome();
// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither gives a folder.
std::string GetConfigHome();
// $XDG_CACHE_HOME, else $HOME/.cache; empty when neither gives a folder.
std::string GetCacheHome();
// $TMPDIR, else /tmp.
std::string GetTempFolder();
// $XDG_RUNTIME_DIR, else the temporary folder; never empty.
std::string GetRuntimeDir();
// A file of this user's in the runtime folder: "<runtime>/<name><extension>",
// or, in the temporary folder that all users share,
// "<temp>/<name>-<uid><extension>".
std::string GetRuntimeFilePath(std::string_view name, std::string_view extension = {});

// "folder/name", with no doubled slash when the folder ends with one ("/").
std::string JoinPath(std::string_view folder, std::string_view name);

// The profile of an application, as an INI file of the user's configuration:
// "<config home>/<organisation>/<application>.ini"; empty without a config
// home.
std::string GetProfilePath(std::string_view organisation, std::string_view application);

// "<data home>/Common Files"; empty without a data home.
std::string GetCommonFilesFolder();
