#include "app/filechooser_qt.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

bool QtFileChooser::Choose(const FileChoiceRequest& request, std::string& chosen) {
  QWidget* parent = QApplication::activeWindow() ? QApplication::activeWindow() : owner_.data();
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  const QString filter = QString::fromStdString(request.filter.description) + " (" +
                         QString::fromStdString(request.filter.pattern) + ")";
  dialog.setNameFilter(filter);
  if (!request.defaultExtension.empty())
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  QString dir = QString::fromStdString(request.directory);
  if (!dir.isEmpty() && QDir(dir).exists()) dialog.setDirectory(dir);
  const QString name = QString::fromStdString(request.proposedName);
  if (!name.isEmpty() && !name.contains('*') && !name.contains('?')) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().first().toStdString();
  return true;
}
