// The open/save file choice bound to a remembered file name and a
// directory-and-pattern setting ("insert-path", "save-path", ...). The
// dialog itself is behind FileChooser: the windows install a real one,
// tests a scripted one.
#pragma once

#include <string>

struct FileFilter {
  std::string description;  // "Text files"
  std::string pattern;      // "*.txt"
};

struct FileChoiceRequest {
  bool open = true;              // open dialog (the file must exist), else save dialog
  std::string directory;         // where the dialog starts ("" = current directory)
  std::string proposedName;      // file name proposed in the dialog
  std::string defaultExtension;  // without the dot; "" = none
  FileFilter filter;
  // A save dialog asks before it lets an existing file be chosen (not when
  // the file is to be extended).
  bool confirmOverwrite = true;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen full path, or false when the user cancelled.
  virtual bool Choose(const FileChoiceRequest& request, std::string& chosen) = 0;
};

// The installed chooser; nullptr means none (every choice is cancelled).
// Returns the one replaced.
FileChooser* SetFileChooser(FileChooser* chooser);

// What the dialog is asked for `file` and `pattern`: the default extension
// from the pattern's extension, the start from the file (else the pattern).
FileChoiceRequest FileChoiceFor(const std::string& file, const std::string& pattern,
                                const FileFilter& filter, bool open);

// Shows the dialog. On OK `pattern` becomes the chosen file's directory,
// "*" and the chosen file's extension (C:/DOCS/LETTER.TXT gives
// C:/DOCS/*.TXT), `file` the chosen path, and the result is true. On
// Cancel nothing changes.
bool ChooseFile(std::string& file, std::string& pattern, const FileFilter& filter, bool open,
                bool confirmOverwrite = true);
