// The questions the command line can ask without starting the program:
// "--help" (the usage: options and the -key=value settings) and
// "--version". They are answered in the terminal before any window system
// is needed.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The usage text, one option or setting per line.
std::string UsageText();
// The text to print for `arguments` (without the program name) when one
// of them is "--help" or "--version" (the first of them counts); nothing
// when the program is to start.
std::optional<std::string> CommandLineAnswer(const std::vector<std::string>& arguments);
