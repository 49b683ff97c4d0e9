// What the program says about itself: its name, the version it was built
// as (the project version of the build) and the platform it runs on.
#pragma once

#include <string>

// "1.0": the build's version.
std::string ProgramVersion();
// "Kestrel 1.0".
std::string ProgramVersionLine();
// The system the program runs on, as the kernel names it: system, release
// and machine ("Linux 6.1.0-18-amd64 x86_64").
std::string PlatformText();
// The About box: the version line, then the platform.
std::string AboutText();
