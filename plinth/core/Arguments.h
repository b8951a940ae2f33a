#pragma once
// A program's command line as UTF-8 text, and its console made ready for
// UTF-8 output. On Linux that is argv as it stands; on Windows argv is in
// the ANSI code page, so the command line is read again as UTF-16
// (GetCommandLineW) and the console's output code page set to UTF-8.

#include <string>
#include <vector>

// The arguments, the program's name first.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes what the program writes to a console show Chinese text.
void PrepareConsoleForUtf8();
