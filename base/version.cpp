/*
 * Builds the program's version and platform texts; when uname fails a fixed phrase stands in, and
 * an empty release or machine is left out together with its space.
 */
#include "base/version.h"

#include <sys/utsname.h>

#include "base/buildinfo.h"

std::string ProgramVersion() { return KESTREL_VERSION; }

std::string ProgramVersionLine() { return "Kestrel " + ProgramVersion(); }

std::string PlatformText() {
  utsname names{};
  if (::uname(&names) != 0) return "an unknown system";
  std::string text = names.sysname;
  if (names.release[0]) text += std::string(" ") + names.release;
  if (names.machine[0]) text += std::string(" ") + names.machine;
  return text;
}

std::string AboutText() { return ProgramVersionLine() + "\nRunning on " + PlatformText(); }
