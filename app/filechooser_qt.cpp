/*
 * Asks the user for files and directories through Qt's dialogs and runs the extraction into a
 * chosen directory. The directory dialog and the opener of extracted files can each be replaced by
 * a setter that returns the previous one, so that a caller can put it back. ChooseExtractDirectory
 * stores its answer in Settings.extractDir, which ExtractIntoChosenDirectory reads later.
 */
#include "app/filechooser_qt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include "app/busy.h"
#include "app/prompts.h"
#include "app/settings.h"
#include "app/shortstring.h"
#include "net/hooks.h"

namespace {

DirectoryChooserFn& DirectoryFn() {
  static DirectoryChooserFn fn;
  return fn;
}

FileOpener* installedOpener = nullptr;

}  // namespace

bool QtFileChooser::Choose(const FileChoiceRequest& request, std::string& chosen) {
  // The active window comes first, so a dialog opened from another dialog lies above that one and
  // not behind it.
  QWidget* parent = QApplication::activeWindow() ? QApplication::activeWindow() : owner_.data();
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  // Qt takes the patterns from the parentheses: "Text" and "*.txt" become "Text (*.txt)".
  const QString filter = QString::fromStdString(request.filter.description) + " (" +
                         QString::fromStdString(request.filter.pattern) + ")";
  dialog.setNameFilter(filter);
  if (!request.defaultExtension.empty())
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  QString dir = QString::fromStdString(request.directory);
  if (!dir.isEmpty() && QDir(dir).exists()) dialog.setDirectory(dir);
  const QString name = QString::fromStdString(request.proposedName);
  // A proposal such as "*.txt" is a pattern and no file name, so it is not put into the name
  // field.
  if (!name.isEmpty() && !name.contains('*') && !name.contains('?')) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().first().toStdString();
  return true;
}

DirectoryChooserFn SetDirectoryChooser(DirectoryChooserFn chooser) {
  DirectoryChooserFn old = std::move(DirectoryFn());
  DirectoryFn() = std::move(chooser);
  return old;
}

bool ChooseDirectory(QWidget* owner, const QString& caption, std::string& directory) {
  // An installed chooser replaces the dialog entirely, and its result is passed on as it is.
  if (DirectoryFn()) return DirectoryFn()(caption, directory);
  QWidget* parent = QApplication::activeWindow() ? QApplication::activeWindow() : owner;
  QString start = QString::fromStdString(directory);
  if (start.isEmpty() || !QDir(start).exists()) start = QDir::homePath();
  const QString chosen = QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
  // An empty answer means cancelled; the caller's directory stays as it was.
  if (chosen.isEmpty()) return false;
  directory = chosen.toStdString();
  return true;
}

bool DesktopFileOpener::OpenWithDesktop(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

FileOpener& ExtractedFileOpener() {
  static DesktopFileOpener desktop;
  return installedOpener ? *installedOpener : desktop;
}

FileOpener* SetExtractedFileOpener(FileOpener* opener) {
  FileOpener* old = installedOpener;
  installedOpener = opener;
  return old;
}

bool ChooseExtractDirectory(QWidget* owner) {
  // The dialog works on a copy, so cancelling leaves the setting alone.
  std::string dir = Settings.extractDir;
  if (!ChooseDirectory(owner, kExtractCaption, dir)) return false;
  Settings.extractDir = Cut(dir);
  return true;
}

void ExtractIntoChosenDirectory(ExtractItemSource& source) {
  ShowBusy("", true);
  const ExtractResult result = ExtractItems(Settings.extractDir, source, &ExtractedFileOpener());
  // The busy state ends before the result is reported, since Notice may wait for the user.
  EndBusy();
  if (!result.message.empty())
    Notice(kExtractCaption, result.message, Icon::None);
  else if (result.done)
    StatusText("Extracted " + result.outputPath +
               (result.refusedToOpen ? " (a program or script: not opened)" : ""));
}
