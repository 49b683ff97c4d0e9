/*
 * Turns a remembered file name and pattern into a dialog request and the chosen path back into
 * both, so the next request starts in the same directory.
 */
#include "base/choosefile.h"

namespace {

FileChooser* chooser = nullptr;

void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

// The extension of a file name with its dot ("" when it has none).
std::string ExtensionOf(const std::string& name) {
  std::size_t dot = name.find_last_of('.');
  // A leading dot starts a hidden name, not an extension: .profile gives none, a.tar.gz gives .gz.
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot);
}

}  // namespace

FileChooser* SetFileChooser(FileChooser* c) {
  FileChooser* old = chooser;
  chooser = c;
  return old;
}

FileChoiceRequest FileChoiceFor(const std::string& file, const std::string& pattern,
                                const FileFilter& filter, bool open) {
  FileChoiceRequest r;
  r.open = open;
  r.filter = filter;
  std::string dir, name;
  SplitPath(pattern, dir, name);
  std::string ext = ExtensionOf(name);
  // *.txt gives txt; *.* and a lone trailing dot give no default.
  if (ext.size() > 1 && ext.find_first_of("*?") == std::string::npos) r.defaultExtension = ext.substr(1);
  SplitPath(file.empty() ? pattern : file, r.directory, r.proposedName);
  return r;
}

bool ChooseFile(std::string& file, std::string& pattern, const FileFilter& filter, bool open,
                bool confirmOverwrite) {
  if (!chooser) return false;
  std::string chosen;
  FileChoiceRequest request = FileChoiceFor(file, pattern, filter, open);
  request.confirmOverwrite = confirmOverwrite;
  if (!chooser->Choose(request, chosen) || chosen.empty()) return false;
  std::string dir, name;
  SplitPath(chosen, dir, name);
  pattern = dir + "*" + ExtensionOf(name);
  file = chosen;
  return true;
}
