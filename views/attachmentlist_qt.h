// The attachments of the MIME message in the viewer: a list of name, type
// and size under the text, each saved (into a directory chosen as Extract
// chooses it) or opened with the desktop's program when it is a document.
// The rules are the engine's (text/attachmentlist.h); this binds them to
// the list and the commands "Save attachment..." and "Open attachment".
#pragma once

#include <QAbstractTableModel>
#include <QTreeView>

#include <string>
#include <vector>

#include "text/attachmentlist.h"

class AttachmentListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetEntries(std::vector<AttachmentEntry> entries);
  const std::vector<AttachmentEntry>& Entries() const { return entries_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<AttachmentEntry> entries_;
};

class AttachmentListView : public QTreeView {
  Q_OBJECT
 public:
  explicit AttachmentListView(QWidget* parent = nullptr);

  // The message shown (whole, header and body; copied), or none: the list
  // holds its attachments. Empty when the message has none or is not MIME.
  void SetMessage(const std::string* message);
  bool Empty() const { return model_->rowCount() == 0; }
  int Count() const { return model_->rowCount(); }
  const AttachmentListModel* Model() const { return model_; }
  // The height that shows every line, up to four.
  int PreferredHeight() const;

  // The commands, on the current line (the first when none is current).
  // Save asks for the directory as Extract does ("extract-dir", starting
  // in the download directory) and shows the path written in the status
  // line; Open writes the file into a private directory and hands it to
  // the desktop only when it is a document. False when nothing was done.
  bool SaveCurrent();
  bool OpenCurrent();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int CurrentRow() const;

  AttachmentListModel* model_;
  std::string message_;
};
