/*
 * Puts Qt's file and directory dialogs and the desktop's file opening behind small interfaces, two
 * of which can be replaced at run time. Extracting takes two calls in order:
 * ChooseExtractDirectory stores the directory in Settings.extractDir, and
 * ExtractIntoChosenDirectory reads it from there.
 */
#include "views/filechooser_qt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include "base/busy.h"
#include "base/downloaddir.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/hooks.h"

namespace {

DirectoryChooserFn& DirectoryFn() {
  static DirectoryChooserFn fn;
  return fn;
}

// Not owned. Null stands for the desktop opener, so whoever installs one must keep it alive until
// it is replaced.
FileOpener* installedOpener = nullptr;

}  // namespace

bool QtFileChooser::Choose(const FileChoiceRequest& request, std::string& chosen) {
  // The active window comes first, so the dialog opens over the window in use. The owner is held
  // by a QPointer, which turns null when the widget is destroyed.
  QWidget* parent = QApplication::activeWindow() ? QApplication::activeWindow() : owner_.data();
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  const QString filter = QString::fromStdString(request.filter.description) + " (" +
                         QString::fromStdString(request.filter.pattern) + ")";
  dialog.setNameFilter(filter);
  if (!request.defaultExtension.empty())
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  QString dir = QString::fromStdString(request.directory);
  if (!dir.isEmpty() && QDir(dir).exists()) dialog.setDirectory(dir);
  const QString name = QString::fromStdString(request.proposedName);
  // A name with a wildcard, such as "*.txt", is a pattern and not a file to propose.
  if (!name.isEmpty() && !name.contains('*') && !name.contains('?')) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().first().toStdString();
  return true;
}

DirectoryChooserFn SetDirectoryChooser(DirectoryChooserFn chooser) {
  // A moved-from std::function has no specified content, so the slot must be assigned right after.
  DirectoryChooserFn old = std::move(DirectoryFn());
  DirectoryFn() = std::move(chooser);
  return old;
}

bool ChooseDirectory(QWidget* owner, const QString& caption, std::string& directory) {
  // A replaced chooser gets the directory as it came, without the check for existence below.
  if (DirectoryFn()) return DirectoryFn()(caption, directory);
  QWidget* parent = QApplication::activeWindow() ? QApplication::activeWindow() : owner;
  QString start = QString::fromStdString(directory);
  // An empty or vanished start directory gives way to the download directory.
  if (start.isEmpty() || !QDir(start).exists()) start = QString::fromStdString(DownloadDirectory(true));
  const QString chosen = QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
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
  // Never the home directory itself: the user's download directory when
  // nothing else was chosen before.
  std::string dir = ExtractStartDirectory(Settings.extractDir);
  // The dialog works on a copy, so Cancel leaves the setting as it was.
  if (!ChooseDirectory(owner, kExtractCaption, dir)) return false;
  Settings.extractDir = Cut(dir);
  return true;
}

std::string ExtractIntoChosenDirectory(ExtractItemSource& source) {
  ShowBusy("", true);
  const ExtractResult result = ExtractItems(Settings.extractDir, source, &ExtractedFileOpener());
  // The busy window goes before the notice is shown, so the box does not wait beneath it.
  EndBusy();
  if (!result.message.empty()) {
    Notice(kExtractCaption, result.message, Icon::None);
    return {};
  }
  // An extraction that is not done and has no message gives an empty status, and the status line
  // is left alone.
  const std::string status = result.done ? ExtractStatusText(result) : std::string();
  if (!status.empty()) StatusText(status);
  return status;
}
