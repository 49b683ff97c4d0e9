/*
 * Shows a search line above a table of hits and leaves the searching and opening to functions
 * given by the caller. Enter in the line runs the search; its rows replace the content of
 * SearchResultsModel and its status text appears below the table. Enter or a double-click on a hit
 * passes the row number to the open function, counted from 0 in the order in which the search
 * returned the rows.
 */
#include "views/searchresults_qt.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QVBoxLayout>


namespace {
// The values are the view's column numbers, and kColumns at the end is their count. A new column
// goes before it and needs a case in both data and headerData.
enum Column { kPlace, kSubject, kFrom, kDate, kColumns };
QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const SearchRow& r = rows_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case kPlace: return Text(r.place);
    case kSubject: return Text(r.subject);
    case kFrom: return Text(r.from);
    case kDate: return Text(r.date);
    default: return {};
  }
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kPlace: return placeTitle_;
    case kSubject: return QString("Subject");
    case kFrom: return QString("From");
    case kDate: return QString("Date");
    default: return {};
  }
}

void SearchResultsModel::Reset(std::vector<SearchRow> rows) {
  // The begin and end calls must enclose the change, so that the view drops its indexes into the
  // old rows.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

SearchResultsWindow::SearchResultsWindow(const QString& title, const QString& placeTitle, SearchFunction search,
                                         OpenFunction open, QWidget* parent)
    : QDialog(parent), search_(std::move(search)), open_(std::move(open)), model_(placeTitle) {
  setWindowTitle(title);
  setAccessibleName(title);
  setModal(false);
  setWindowFlag(Qt::Window);  // a window of its own beside the frame
  line_ = new QLineEdit(this);
  line_->setAccessibleName("Search");
  line_->setPlaceholderText("Words to search for");
  results_ = new QTreeView(this);
  results_->setAccessibleName("Results");
  results_->setRootIsDecorated(false);
  results_->setUniformRowHeights(true);
  results_->setItemsExpandable(false);
  results_->setAllColumnsShowFocus(true);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setSelectionBehavior(QAbstractItemView::SelectRows);
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  results_->setModel(&model_);
  // Columns wide enough for a group or folder name, a subject, a name and
  // a whole Date header ("Sat, 02 Jan 2027 06:12:27 +0000") in the font used.
  const int charWidth = std::max(1, results_->fontMetrics().horizontalAdvance(QLatin1Char('x')));
  results_->header()->resizeSection(kPlace, 18 * charWidth);
  results_->header()->resizeSection(kSubject, 40 * charWidth);
  results_->header()->resizeSection(kFrom, 22 * charWidth);
  results_->installEventFilter(this);
  line_->installEventFilter(this);
  status_ = new QLabel(this);
  status_->setAccessibleName("Search status");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(line_);
  layout->addWidget(results_, 1);
  layout->addWidget(status_);
  connect(results_, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { OpenCurrent(); });
  // The last 34 characters are room for the date column, which has no width set above. With an x
  // of 8 pixels the width is 114 * 8 + 40 = 952; with 5 pixels it would be 610, so 720 applies.
  resize(std::max(720, (18 + 40 + 22 + 34) * charWidth + 40), 420);
}

void SearchResultsWindow::RunSearch() {
  std::string status;
  std::vector<SearchRow> rows;
  const std::string line = line_->text().toStdString();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (search_) rows = search_(line, status);
  QApplication::restoreOverrideCursor();
  model_.Reset(std::move(rows));
  status_->setText(Text(status));
  // With hits the focus moves to the first row, so pressing Enter again opens it. Without hits it
  // stays where it was, ready for other words.
  if (model_.rowCount() > 0) {
    results_->setCurrentIndex(model_.index(0, 0));
    results_->setFocus();
  }
}

void SearchResultsWindow::OpenCurrent() {
  const QModelIndex current = results_->currentIndex();
  if (current.isValid() && open_) open_(current.row());
}

// Enter from the line or the table is reported as handled, which keeps it from the widget's own
// key handling and from the dialog's. Other events take the usual way.
bool SearchResultsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == line_) RunSearch();
      if (watched == results_) OpenCurrent();
      return watched == line_ || watched == results_;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void SearchResultsWindow::Present() {
  show();
  raise();
  activateWindow();
  // The old words are selected, so typing replaces them, while the earlier results stay in the
  // table until the next search.
  line_->setFocus();
  line_->selectAll();
}
