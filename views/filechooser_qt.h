// The platform's file dialogs behind ChooseFile (base/choosefile.h), the
// directory choice, and opening a file with the desktop's default program.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "base/choosefile.h"
#include "text/uudecode.h"

// FileChooser as QFileDialog: the filter pair as the only filter, the
// pattern's extension as the default suffix, started in the directory of the
// file (or of the pattern) with its name proposed. An open dialog wants an
// existing file; a save dialog takes a new name too.
class QtFileChooser : public FileChooser {
 public:
  explicit QtFileChooser(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  bool Choose(const FileChoiceRequest& request, std::string& chosen) override;

 private:
  QPointer<QWidget> owner_;
};

// A directory chosen in the platform's directory dialog, started at
// `directory` (when it exists); on OK `directory` becomes the chosen one
// and the result is true.
bool ChooseDirectory(QWidget* owner, const QString& caption, std::string& directory);
// The dialog behind ChooseDirectory; tests replace it. Returns the one
// replaced (null means the real dialog).
using DirectoryChooserFn = std::function<bool(const QString& caption, std::string& directory)>;
DirectoryChooserFn SetDirectoryChooser(DirectoryChooserFn chooser);

// Opens a file with the desktop's default program. The callers check first
// that the file is a document (MayOpenWithDesktop, text/opencheck.h).
class DesktopFileOpener : public FileOpener {
 public:
  bool OpenWithDesktop(const std::string& path) override;
};
// The opener extracted files are handed to (never null); tests install a
// recording one. Returns the one replaced.
FileOpener& ExtractedFileOpener();
FileOpener* SetExtractedFileOpener(FileOpener* opener);

// The Extract command of the news and mail windows, in two steps around
// what the window does in between: the directory asked (starting from
// "extract-dir", stored on OK; false on Cancel), then the items extracted
// into it under the busy window with Cancel, the result handed to the
// extracted-file opener, and a failure box or a status text
// (ExtractStatusText), which is returned too ("" after a failure) for a
// window that redraws its status line afterwards.
bool ChooseExtractDirectory(QWidget* owner);
std::string ExtractIntoChosenDirectory(ExtractItemSource& source);
