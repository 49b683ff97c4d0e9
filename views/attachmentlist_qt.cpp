/*
 * Lists the attachments of one message and saves or opens the one on the current row. SetMessage
 * keeps a copy of the message and fills the model from it; the commands later take the attachment
 * out of that same copy by its row number, so the rows must stay in the order ListMimeAttachments
 * gave. A double click or Enter leads to OpenCurrent. When writing the file fails, a notice shows
 * the error and the command returns false.
 */
#include "views/attachmentlist_qt.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "base/hooks.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "text/opencheck.h"
#include "views/filechooser_qt.h"

namespace {

constexpr const char* kSaveCaption = "Save attachment";
constexpr const char* kOpenCaption = "Open attachment";

}  // namespace

void AttachmentListModel::SetEntries(std::vector<AttachmentEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int AttachmentListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int AttachmentListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant AttachmentListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const AttachmentEntry& e = entries_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0: return QString::fromStdString(e.name);
      case 1: return QString::fromStdString(e.type);
      default: return QString::fromStdString(AttachmentSizeText(e.size));
    }
  }
  if (role == Qt::ToolTipRole && index.column() == 0 && !e.note.empty())
    return QString::fromStdString(e.name + " (" + e.note + ")");
  if (role == Qt::TextAlignmentRole && index.column() == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant AttachmentListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const char* titles[] = {"Name", "Type", "Size"};
  return section >= 0 && section < 3 ? QString(titles[section]) : QVariant();
}

AttachmentListView::AttachmentListView(QWidget* parent) : QTreeView(parent), model_(new AttachmentListModel(this)) {
  setObjectName("attachments");
  setAccessibleName("Attachments");
  setModel(model_);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setStretchLastSection(false);
  // The name column takes the width that type and size leave over.
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    // OpenCurrent works on the current row, so the clicked one is made current first.
    setCurrentIndex(index);
    OpenCurrent();
  });
}

void AttachmentListView::SetMessage(const std::string* message) {
  // The commands read the message again later, so the copy frees the caller from keeping its own
  // alive.
  message_ = message ? *message : std::string();
  model_->SetEntries(message ? ListMimeAttachments(message_) : std::vector<AttachmentEntry>{});
  // The model reset has dropped the current index, so the first row is made current again.
  if (!Empty()) setCurrentIndex(model_->index(0, 0));
}

int AttachmentListView::PreferredHeight() const {
  // The row count is held between 1 and 4: an empty list still gets the height of one row, 7
  // attachments get that of four. sizeHintForRow gives -1 for an empty list, and the font's height
  // then takes over.
  const int rows = std::min(4, std::max(1, Count()));
  const int row = std::max(sizeHintForRow(0), fontMetrics().height() + 2);
  return header()->sizeHint().height() + rows * row + 2 * frameWidth() + 2;
}

int AttachmentListView::CurrentRow() const {
  const QModelIndex index = currentIndex();
  if (index.isValid()) return index.row();
  // With no current index the first row stands in; -1 makes both commands return false before they
  // touch the message.
  return Empty() ? -1 : 0;
}

bool AttachmentListView::SaveCurrent() {
  const int row = CurrentRow();
  if (row < 0) return false;
  if (!ChooseExtractDirectory(this)) return false;
  // The directory is read only after the chooser has returned true, so a choice made there counts.
  const SavedAttachment saved = SaveMimeAttachment(message_, static_cast<std::size_t>(row), Settings.extractDir);
  if (!saved.error.empty()) {
    Notice(kSaveCaption, saved.error, Icon::Warning);
    return false;
  }
  StatusText("Saved " + saved.path + (saved.note.empty() ? "" : " (" + saved.note + ")"));
  return true;
}

bool AttachmentListView::OpenCurrent() {
  const int row = CurrentRow();
  if (row < 0) return false;
  const std::string directory = OpenedAttachmentDirectory();
  if (directory.empty()) {
    Notice(kOpenCaption, "No directory for the file can be made.", Icon::Warning);
    return false;
  }
  // The file is written before it is judged, because MayOpenWithDesktop is given the path of the
  // saved file.
  const SavedAttachment saved = SaveMimeAttachment(message_, static_cast<std::size_t>(row), directory);
  if (!saved.error.empty()) {
    Notice(kOpenCaption, saved.error, Icon::Warning);
    return false;
  }
  // What the file is decides, never its name alone: anything but a
  // document stays closed (it can still be saved).
  if (!MayOpenWithDesktop(saved.path)) {
    const std::string& name = model_->Entries()[static_cast<std::size_t>(row)].name;
    Notice(kOpenCaption, "\"" + name + "\" is not a document that may be opened. Save it to keep it.", Icon::Warning);
    return false;
  }
  return ExtractedFileOpener().OpenWithDesktop(saved.path);
}

void AttachmentListView::keyPressEvent(QKeyEvent* event) {
  // Key_Enter is the one on the keypad. Neither key goes on to QTreeView, whose own handling of
  // them is replaced by OpenCurrent.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OpenCurrent();
    return;
  }
  QTreeView::keyPressEvent(event);
}
