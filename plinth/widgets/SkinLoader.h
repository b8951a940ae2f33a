#pragma once
// The window skin: a Qt style sheet applied to the whole application.

#include <string>

// Reads the skin file and applies it to every window of the application.
// A missing or unreadable file is no error: the application keeps its plain
// look and the result is false.
bool SkinLoad(const std::string& path);

// Removes the skin applied by SkinLoad.
void SkinRelease();
