// A list pane: a list of text lines (bytes, shown as views/displaytext_qt.h
// says) as a Qt list view over a model of its own, so tens of thousands of
// lines fill and scroll at once. Optionally kept in alphabetical order
// (letter case ignored), several columns (the lines flow down and into the
// next column), several lines selectable, tab stops in dialog units.
//
// It tells its window about the user's actions by notifications (its id
// and a code): 1 selection changed by the user, 2 double click or Enter,
// 24323 Delete, 24322 Insert, 1003 Escape. Typed characters search the
// lines (type-ahead); Ctrl+N searches again for the same text. With no line
// selected, the first arrow key selects the caret line.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kPaneSelectionChanged = 1;
constexpr int kPaneOpen = 2;
constexpr int kPaneDelete = 24323;
constexpr int kPaneInsert = 24322;
constexpr int kPaneEscape = 1003;

// The horizontal dialog base unit of a font (average width of the letters,
// as the platform's dialog units take it).
int HorizontalBaseUnit(const QFont& font);
// Dialog units to pixels: units x base / 4.
int DialogUnitsToPixels(int units, const QFont& font);
// The longest prefix of `text` whose width in `font` is less than
// (width - 4) dialog units; the text unchanged when it fits.
std::string FitText(std::string_view text, int widthUnits, const QFont& font);

// The lines behind a pane.
class ListPaneModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const std::vector<std::string>& Lines() const { return lines_; }
  void Insert(int row, std::string line);
  void Remove(int row);
  void Replace(int row, std::string line);
  void Reset(std::vector<std::string> lines);
  // A text shown at the right end of a line, beside it (not part of it:
  // the type-ahead and Line still see the line alone). Empty: none.
  void SetSideText(std::function<std::string(const std::string& line)> side) { side_ = std::move(side); }
  std::string SideText(const std::string& line) const { return side_ ? side_(line) : std::string(); }
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
  std::function<std::string(const std::string&)> side_;
};

class ListPane : public QListView {
  Q_OBJECT
 public:
  ListPane(int id, const QString& caption, QWidget* parent = nullptr);

  int Id() const { return id_; }

  // Kept in alphabetical order, letter case ignored (set before adding).
  void SetSorted(bool sorted) { sorted_ = sorted; }
  bool Sorted() const { return sorted_; }
  // Several columns: each column is the pane's width divided by the count.
  void SetColumns(int count);
  int Columns() const { return columns_; }
  // Several lines selectable (extended selection).
  void SetMultipleSelection(bool multiple);
  bool MultipleSelection() const { return multiple_; }
  // Tab stops in dialog units; a tab moves to the next stop.
  void SetTabStops(std::vector<int> dialogUnits);
  const std::vector<int>& TabStops() const { return tabStops_; }
  std::vector<int> TabStopPixels() const;
  // A list whose lines are chosen, as in a dialog: Space chooses the
  // selected line as Enter and a double click do (notification 2), and
  // Enter with no line selected is left to the window (the dialog's default
  // button).
  void SetChoosing(bool on) { choosing_ = on; }
  // Enter is always left to the window (the dialog's default button).
  void SetEnterToWindow(bool on) { enterToWindow_ = on; }
  // The most lines the pane takes (lines beyond are refused).
  void SetCapacity(std::size_t lines) { capacity_ = lines; }
  std::size_t Capacity() const { return capacity_; }

  // Lines. AddLine puts the line at its sorted place (or at the end) and
  // returns its index, or -1 when the pane refuses it. SetLines replaces
  // every line and returns how many were taken (from the front).
  int AddLine(std::string_view text);
  std::size_t SetLines(std::vector<std::string> lines);
  // Puts the lines in a new order: line i becomes the line that was at
  // order[i] (a permutation of every line; anything else leaves the pane
  // as it is and gives false). The selection is cleared.
  bool Reorder(const std::vector<std::uint32_t>& order);
  void DeleteLine(int index);
  void ReplaceLine(int index, std::string_view text);
  void Clear();
  int Count() const { return static_cast<int>(model_.Lines().size()); }
  bool Empty() const { return model_.Lines().empty(); }
  const std::string& Line(int index) const;
  // The index of the line that is exactly `text`, or -1.
  int FindLine(std::string_view text) const;
  // The text at the right end of each line (ListPaneModel::SetSideText);
  // RefreshSideTexts repaints them after they changed.
  void SetSideText(std::function<std::string(const std::string& line)> side);
  std::string SideText(int index) const;
  void RefreshSideTexts();
  // Lines for which `emphasis` is true are drawn in bold (null: none).
  void SetEmphasis(std::function<bool(int row)> emphasis) { emphasis_ = std::move(emphasis); }
  bool Emphasized(int row) const { return emphasis_ && emphasis_(row); }

  // Selects only line `index` (the caret moves to it); -1 clears. No
  // notification is sent.
  void SelectLine(int index);
  // The selected line: the caret line when it is selected, else the first
  // selected line, else -1.
  int SelectedLine() const;
  // All selected lines in ascending order.
  std::vector<int> SelectedLines() const;
  // The caret line, or -1.
  int CaretLine() const;

  // Type-ahead state (lower case).
  const std::string& TypeAheadText() const { return typed_; }
  bool NewTextFlag() const { return newText_; }
  // Searches for the type-ahead text from the caret line (after it when
  // `again`), wrapping once round; selects the hit. False when none.
  bool Search(bool again);

 signals:
  void Notify(int id, int code);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  friend class ListPaneDelegate;
  void UpdateGrid();
  void SendNotify(int code) { emit Notify(id_, code); }

  int id_;
  ListPaneModel model_;
  bool sorted_ = false;
  int columns_ = 1;
  bool multiple_ = false;
  std::vector<int> tabStops_;
  std::size_t capacity_;
  std::string typed_;
  bool newText_ = false;
  int programmatic_ = 0;  // selection changes made by the program
  bool choosing_ = false;
  bool enterToWindow_ = false;
  std::function<bool(int)> emphasis_;
};

// Paints a pane's line: tab-separated parts at the tab stops.
class ListPaneDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ListPaneDelegate(ListPane* pane) : QStyledItemDelegate(pane), pane_(pane) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  ListPane* pane_;
};
