#pragma once
// Processes and folders as the installation needs them. Starting a program
// and waiting for one to end live in plinth/core/Spawn.h.

#include <string>
#include <string_view>

#include "plinth/core/Spawn.h"
#include "updater/core/InstallFiles.h"

// True when a live process runs an executable of that file name, compared
// case-insensitively with the executable's base name, or (where scripts run
// as programs) runs a script of that name (an interpreter whose command name
// is the script's and whose first or second argument names it). Ended
// processes not yet reaped do not count.
bool IsProgramRunning(std::string_view name);

// Empties the folder (a path ending with "/"): removes its files and, after
// emptying them, its subfolders; links are removed, never followed. A file
// that cannot be deleted is tried once more after making it writable, then
// left. The folder itself stays.
void RemoveFolderContents(std::string folder);

// Copies the file over the target through a temporary file in the target's
// folder, so the target is either the old or the new file; a target that
// another program holds open is waited for as the retry says. False on
// failure (the target is then unchanged).
bool CopyFileReplacing(const std::string& source, const std::string& target,
                       const CLockedFileRetry& retry = {});

// Makes a file that is to be run runnable. Where files carry execute
// permission, one that came from an archive without Unix attributes (made on
// Windows, say) gets it wherever it has read permission; a file that has any
// execute permission, or a missing one, is left as it is. False when the
// permission cannot be given (errno says why).
bool MakeRunnable(const std::string& path);

// Removes the temporary files that an interrupted extraction or copy left
// below the folder (links are not followed).
void RemoveLeftoverTempFiles(const std::string& folder);
