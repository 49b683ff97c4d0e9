/*
 * Shows byte lines in a Qt list view and paints them itself, with tab stops and an optional side
 * text at the right edge. The pane's methods check row numbers and hand changes to the model,
 * which announces them to the view; the delegate then reads the bytes back from the pane. Keys,
 * double clicks and selection changes leave as SendNotify codes, but selection changes are held
 * back while programmatic_ is above zero. Typed characters gather in typed_, and Search moves the
 * selection to a line containing them. Widths come from a cache per font, shared by FitText and
 * the dialog unit conversion.
 */
#include "views/listpane_qt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <memory>

#include "base/collection.h"
#include "text/utf8.h"
#include "views/displaytext_qt.h"

namespace {

// Folds A to Z only. Bytes from 0x80 up stay as they are, so UTF-8 sequences are not damaged.
inline unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Alphabetical, letter case ignored; lines equal but for case in byte order.
bool CaseLess(std::string_view a, std::string_view b) {
  // The first folded difference decides, then the length, then the raw bytes: "abc" comes before
  // "ABD", "News" before "newsgroup", and "News" before "news" because N is 78 and n is 110. Only
  // identical lines compare as equal, which lets FindLine look for an exact line by binary search.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = Lower(static_cast<unsigned char>(a[i]));
    const unsigned char y = Lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// `needle` (lower case, ASCII) anywhere in `line`, letter case ignored.
bool ContainsAsciiFolded(std::string_view line, std::string_view needle) {
  if (needle.size() > line.size()) return false;
  // The needle must not be empty; Search returns early when nothing has been typed.
  const unsigned char first = static_cast<unsigned char>(needle[0]);
  // The last offset at which the needle still fits: 10 bytes and a needle of 3 give 7. The length
  // test above keeps the unsigned subtraction from wrapping.
  const std::size_t last = line.size() - needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (Lower(static_cast<unsigned char>(line[i])) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() &&
           Lower(static_cast<unsigned char>(line[i + k])) == static_cast<unsigned char>(needle[k]))
      ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

QString LineForReading(const std::string& line) {
  std::string plain = line;
  // Done before DisplayText, which would turn a tab into a visible symbol. The delegate splits at
  // tabs itself and does not use this function.
  std::replace(plain.begin(), plain.end(), '\t', ' ');
  return DisplayText(plain);
}

}  // namespace

// ------------------------------------------------------------ metrics

namespace {

// What the list panes measure in a font, worked out once per font: a pane
// fits thousands of texts when a folder is opened, and shaping each of them
// (or the alphabet for the base unit) would cost more than reading the folder.
struct FontWidths {
  // Serves as the key in WidthsOf and for measuring further characters later.
  QFont font;
  int baseUnit = 1;
  qreal ascii[128] = {};
  // Advances of characters from 128 up, filled as they are first met.
  QHash<char32_t, qreal> other;

  explicit FontWidths(const QFont& f) : font(f) {
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int width = QFontMetrics(font).horizontalAdvance(letters);
    // Half the average width of an upper and lower case pair, rounded: 364 pixels for the 52
    // letters make 14 a pair, and (14 + 1) / 2 is 7. The result is at least 1, even for a font
    // that reports no width.
    baseUnit = std::max(1, (width / 26 + 1) / 2);
    const QFontMetricsF fm(font);
    for (char16_t c = 0; c < 128; ++c) ascii[c] = fm.horizontalAdvance(QChar(c));
  }
  // Each character is measured alone, so kerning is not counted; in return FitText can add up
  // advances instead of measuring every prefix.
  qreal Advance(char32_t c) {
    if (c < 128) return ascii[c];
    auto it = other.constFind(c);
    if (it != other.constEnd()) return *it;
    const qreal w = QFontMetricsF(font).horizontalAdvance(QString::fromUcs4(&c, 1));
    other.insert(c, w);
    return w;
  }
};

// The reference survives reordering, since each entry has its own allocation, but not the removal
// of its entry. Do not keep it across calls with other fonts.
FontWidths& WidthsOf(const QFont& font) {
  // The panes use one or two fonts: a few entries, the latest first.
  static std::vector<std::unique_ptr<FontWidths>> known;
  for (std::size_t i = 0; i < known.size(); ++i) {
    // Fonts that compare equal but differ in which attributes were set explicitly get separate
    // entries.
    if (known[i]->font == font && known[i]->font.resolveMask() == font.resolveMask()) {
      // Moves the hit to the front and keeps the order of the rest, so the entry dropped when
      // eight are held is the one unused for longest.
      if (i > 0) std::rotate(known.begin(), known.begin() + static_cast<long>(i), known.begin() + static_cast<long>(i) + 1);
      return *known.front();
    }
  }
  if (known.size() >= 8) known.pop_back();
  known.insert(known.begin(), std::make_unique<FontWidths>(font));
  return *known.front();
}

}  // namespace

int HorizontalBaseUnit(const QFont& font) { return WidthsOf(font).baseUnit; }

// A dialog unit is a quarter of the base unit: 40 units at a base of 7 are 70 pixels. The division
// drops fractions.
int DialogUnitsToPixels(int units, const QFont& font) { return units * HorizontalBaseUnit(font) / 4; }

std::string FitText(std::string_view text, int widthUnits, const QFont& font) {
  FontWidths& widths = WidthsOf(font);
  // Four units are kept free: 84 units at a base of 7 leave 80 * 7 / 4 = 140 pixels. Below 4 units
  // the room is -1, which even a character without width reaches, so any text is cut to nothing.
  const int room = widthUnits >= 4 ? (widthUnits - 4) * widths.baseUnit / 4 : -1;
  // The characters as the pane draws them, and the byte each one starts at.
  const QString shown = DisplayText(text);
  // ASCII and Windows-1252 text have one byte to a character; only UTF-8 needs the lengths worked
  // out below.
  const bool utf8 = !IsAscii(text) && IsUtf8(text);
  // The width of a prefix is the sum of its characters' advances, rounded
  // to whole pixels as the platform's text extent is; the longest prefix
  // whose width stays below the room is kept.
  qreal sum = 0;
  std::size_t byte = 0;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    char32_t c = shown.at(i).unicode();
    std::size_t bytes = 1;
    // A surrogate pair is one character and is measured whole; in the bytes it is one four-byte
    // sequence.
    if (QChar::isHighSurrogate(c) && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(shown.at(i).unicode(), shown.at(i + 1).unicode());
      ++i;
    }
    if (utf8) {
      const unsigned char lead = static_cast<unsigned char>(text[byte]);
      // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3, 0xF0 means 4. This relies on
      // DisplayText showing one character for each one in the text, or the byte position would
      // drift from the shown one.
      bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    sum += widths.Advance(c);
    // The byte position still stands before this character, so the cut never splits one. With a
    // room of 140, a prefix of 139 pixels fits and one of 140 does not.
    if (qRound(sum) >= room) return std::string(text.substr(0, byte));
    byte += bytes;
  }
  return std::string(text);
}

// ------------------------------------------------------------ model

int ListPaneModel::rowCount(const QModelIndex& parent) const {
  // A valid parent asks for the children of a line, and a flat list has none.
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant ListPaneModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) return {};
  const std::string& line = lines_[static_cast<std::size_t>(index.row())];
  if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
    // The side text is not part of the line, so tooltips and screen readers get it appended here.
    const std::string side = SideText(line);
    return side.empty() ? LineForReading(line) : LineForReading(line + " " + side);
  }
  if (role == Qt::DisplayRole) return LineForReading(line);
  return {};
}

void ListPaneModel::Insert(int row, std::string line) {
  // The row is not checked here; the pane passes a valid one. The change must stand between the
  // begin and end calls, so that the view can move its selection and caret along with the rows.
  beginInsertRows(QModelIndex(), row, row);
  lines_.insert(lines_.begin() + row, std::move(line));
  endInsertRows();
}

void ListPaneModel::Remove(int row) {
  beginRemoveRows(QModelIndex(), row, row);
  lines_.erase(lines_.begin() + row);
  endRemoveRows();
}

// The row stays in place, so selection and caret are kept.
void ListPaneModel::Replace(int row, std::string line) {
  lines_[static_cast<std::size_t>(row)] = std::move(line);
  const QModelIndex i = index(row);
  emit dataChanged(i, i);
}

void ListPaneModel::Reset(std::vector<std::string> lines) {
  // A reset makes the view forget its selection and caret; a caller that wants them back must
  // select again.
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

// ------------------------------------------------------------ pane

ListPane::ListPane(int id, const QString& caption, QWidget* parent)
    : QListView(parent), id_(id), capacity_(kCollectionLimit) {
  setObjectName(caption);
  setAccessibleName(caption);
  setModel(&model_);
  setItemDelegate(new ListPaneDelegate(this));
  // With one size for all rows the view need not ask for the size of each of thousands of lines.
  setUniformItemSizes(true);
  setLayoutMode(QListView::SinglePass);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setTextElideMode(Qt::ElideNone);
  setFrameShape(QFrame::StyledPanel);
  UpdateGrid();
}

void ListPane::SetColumns(int count) {
  // At least 1, because UpdateGrid divides by it.
  columns_ = std::max(1, count);
  // Several columns fill downwards and then wrap, so the list grows sideways and scrolls
  // horizontally; a single column grows and scrolls downwards.
  if (columns_ > 1) {
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  } else {
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  UpdateGrid();
}

void ListPane::SetMultipleSelection(bool multiple) {
  multiple_ = multiple;
  setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void ListPane::SetTabStops(std::vector<int> dialogUnits) {
  // The stops must ascend, as paint finds the next one by binary search. They stay in dialog units
  // and become pixels at each paint, so they follow the font.
  tabStops_ = std::move(dialogUnits);
  viewport()->update();
}

std::vector<int> ListPane::TabStopPixels() const {
  std::vector<int> px;
  px.reserve(tabStops_.size());
  for (int u : tabStops_) px.push_back(DialogUnitsToPixels(u, font()));
  return px;
}

void ListPane::UpdateGrid() {
  const int row = QFontMetrics(font()).height() + 2;
  // The columns share the viewport: 300 pixels in 3 columns make cells of 100.
  const int width = std::max(1, viewport()->width() / columns_);
  setGridSize(QSize(width, row));
}

int ListPane::AddLine(std::string_view text) {
  if (model_.Lines().size() >= capacity_) return -1;
  int row = Count();
  if (sorted_) {
    const auto& lines = model_.Lines();
    // In a sorted pane the line goes in at its place, and a duplicate goes after those already
    // there.
    auto it = std::upper_bound(lines.begin(), lines.end(), text,
                               [](std::string_view t, const std::string& l) { return CaseLess(t, l); });
    row = static_cast<int>(it - lines.begin());
  }
  // While this counter is above zero, selectionChanged sends nothing, so a window does not hear of
  // changes its own call caused. Being a counter and not a flag, it also holds when such calls are
  // nested.
  ++programmatic_;
  model_.Insert(row, std::string(text));
  --programmatic_;
  return row;
}

std::size_t ListPane::SetLines(std::vector<std::string> lines) {
  // Cut before sorting, so the lines lost are the last ones given and not the last in the
  // alphabet.
  if (lines.size() > capacity_) lines.resize(capacity_);
  if (sorted_) std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return CaseLess(a, b);
  });
  const std::size_t taken = lines.size();
  ++programmatic_;
  model_.Reset(std::move(lines));
  --programmatic_;
  return taken;
}

bool ListPane::Reorder(const std::vector<std::uint32_t>& order) {
  const std::size_t count = model_.Lines().size();
  // Entry k of the order names the old row that becomes row k: {2, 0, 1} turns a, b, c into c, a,
  // b. The right size, no index out of range and none twice together prove that no line is lost. A
  // sorted pane refuses, as its searches depend on the sort order.
  if (order.size() != count || sorted_) return false;
  std::vector<bool> seen(count, false);
  for (std::uint32_t i : order) {
    if (i >= count || seen[i]) return false;
    seen[i] = true;
  }
  // Taken only after all checks, so a refused order leaves the lines untouched.
  std::vector<std::string> lines = model_.Take();
  std::vector<std::string> reordered;
  reordered.reserve(count);
  for (std::uint32_t i : order) reordered.push_back(std::move(lines[i]));
  ++programmatic_;
  model_.Reset(std::move(reordered));
  --programmatic_;
  return true;
}

void ListPane::DeleteLine(int index) {
  if (index < 0 || index >= Count()) return;
  ++programmatic_;
  model_.Remove(index);
  --programmatic_;
}

void ListPane::ReplaceLine(int index, std::string_view text) {
  if (index < 0 || index >= Count()) return;
  model_.Replace(index, std::string(text));
}

void ListPane::Clear() {
  ++programmatic_;
  model_.Reset({});
  --programmatic_;
}

const std::string& ListPane::Line(int index) const {
  // A row out of range gives a shared empty line. The reference to a real line holds only until
  // the lines change.
  static const std::string none;
  if (index < 0 || index >= Count()) return none;
  return model_.Lines()[static_cast<std::size_t>(index)];
}

void ListPane::SetSideText(std::function<std::string(const std::string& line)> side) {
  model_.SetSideText(std::move(side));
  RefreshSideTexts();
}

std::string ListPane::SideText(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  return model_.SideText(model_.Lines()[static_cast<std::size_t>(index)]);
}

// Painting asks for the side texts afresh, so a repaint is enough to show new ones.
void ListPane::RefreshSideTexts() { viewport()->update(); }

int ListPane::FindLine(std::string_view text) const {
  const auto& lines = model_.Lines();
  if (sorted_) {
    auto it = std::lower_bound(lines.begin(), lines.end(), text,
                               [](const std::string& l, std::string_view t) { return CaseLess(l, t); });
    // The search gives only the place where the text would stand; this comparison is exact, so
    // "news" does not find "News".
    if (it != lines.end() && *it == text) return static_cast<int>(it - lines.begin());
    return -1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return static_cast<int>(i);
  return -1;
}

void ListPane::SelectLine(int index) {
  ++programmatic_;
  if (index < 0 || index >= Count()) {
    // Clears the current index as well, so CaretLine gives -1 afterwards.
    selectionModel()->clear();
  } else {
    const QModelIndex i = model_.index(index);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    scrollTo(i);
  }
  --programmatic_;
}

int ListPane::CaretLine() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? i.row() : -1;
}

int ListPane::SelectedLine() const {
  const QModelIndex c = currentIndex();
  // With multiple selection the caret can stand on a line that is not selected; then the topmost
  // selected line counts.
  if (c.isValid() && selectionModel()->isSelected(c)) return c.row();
  const std::vector<int> all = SelectedLines();
  return all.empty() ? -1 : all.front();
}

std::vector<int> ListPane::SelectedLines() const {
  std::vector<int> rows;
  for (const QItemSelectionRange& r : selectionModel()->selection())
    for (int row = r.top(); row <= r.bottom(); ++row) rows.push_back(row);
  // The ranges need not come in row order, and callers such as SelectedLine rely on the smallest
  // row being first.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

bool ListPane::Search(bool again) {
  const auto& lines = model_.Lines();
  const int n = static_cast<int>(lines.size());
  if (typed_.empty() || n == 0) return false;
  // The caret's own line is tried first, so a word that grows can stay on the line it has found. A
  // repeated search starts one line further and wraps: with 5 lines and the caret on row 4 it
  // starts at row 0.
  int start = CaretLine();
  if (start < 0)
    start = 0;
  else if (again)
    start = (start + 1) % n;
  const bool ascii = IsAscii(typed_);
  const QString needle = QString::fromUtf8(typed_.data(), static_cast<qsizetype>(typed_.size()));
  for (int k = 0; k < n; ++k) {
    const int i = (start + k) % n;
    const std::string& line = lines[static_cast<std::size_t>(i)];
    // An ASCII needle is compared with the bytes directly. Any other needs the line decoded and
    // lowered by Qt, which also folds letters such as É.
    const bool hit = ascii ? ContainsAsciiFolded(line, typed_)
                           : LineForReading(line).toLower().contains(needle);
    if (hit) {
      // Must be worked out before SelectLine changes the selection. SelectLine itself stays
      // silent, so the notification below is the only one.
      const bool moved = SelectedLine() != i || SelectedLines().size() != 1;
      SelectLine(i);
      // The window follows the selection as if the user had moved it.
      if (moved) SendNotify(kPaneSelectionChanged);
      return true;
    }
  }
  return false;
}

void ListPane::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Marks the typed word as finished: the next character starts a new one instead of adding to
      // it.
      newText_ = true;
      if (enterToWindow_ || (choosing_ && SelectedLine() < 0)) {
        // An ignored key goes on to the parent widget, which can treat Enter in its own way.
        event->ignore();
        return;
      }
      SendNotify(kPaneOpen);
      return;
    case Qt::Key_Space:
      // Only a plain Space in a choosing pane opens a line. Otherwise it goes on as a typed
      // character or to the view.
      if (!choosing_ || (mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) break;
      newText_ = true;
      if (SelectedLine() >= 0) SendNotify(kPaneOpen);
      return;
    case Qt::Key_Escape:
      newText_ = true;
      SendNotify(kPaneEscape);
      return;
    case Qt::Key_Delete:
      SendNotify(kPaneDelete);
      return;
    case Qt::Key_Insert:
      SendNotify(kPaneInsert);
      return;
    default:
      break;
  }
  // With no line selected the first arrow selects the line the caret
  // stands on (the first when there is none) instead of moving past it.
  if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) &&
      !(mods & (Qt::ShiftModifier | Qt::ControlModifier)) && !Empty() && SelectedLines().empty()) {
    newText_ = true;
    SelectLine(std::max(0, CaretLine()));
    SendNotify(kPaneSelectionChanged);
    return;
  }
  // Handled before the Ctrl+letter test below, which would end the typed word; this way the same
  // word can be searched for again and again.
  if (ctrl && event->key() == Qt::Key_N) {
    if (!Search(true)) QApplication::beep();
    return;
  }
  const QString text = event->text();
  if (!ctrl && !(mods & Qt::AltModifier) && !text.isEmpty() && text[0].unicode() >= 32 &&
      text[0].unicode() != 127) {
    if (newText_) {
      typed_.clear();
      newText_ = false;
    }
    // Lowered here because Search expects a needle in lower case.
    typed_ += TypedBytes(text.toLower());
    if (typed_.size() > 255) typed_.resize(255);
    if (!Search(false)) {
      QApplication::beep();
      // After a miss the next character begins a new word, as a longer one would not match either.
      newText_ = true;
    }
    return;
  }
  // Any other control character starts a new text.
  if ((!text.isEmpty() && (text[0].unicode() < 32 || text[0].unicode() == 127)) ||
      (ctrl && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) || event->key() == Qt::Key_Backspace)
    newText_ = true;
  QListView::keyPressEvent(event);
}

void ListPane::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  // A double click on the empty space beside or below the lines opens nothing.
  if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
    SendNotify(kPaneOpen);
}

void ListPane::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // The cell width depends on the viewport. With several columns the new layout may carry the
  // current line out of sight, so it is scrolled back into view.
  UpdateGrid();
  if (columns_ > 1 && currentIndex().isValid()) scrollTo(currentIndex());
}

void ListPane::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QListView::selectionChanged(selected, deselected);
  if (programmatic_ == 0) SendNotify(kPaneSelectionChanged);
}

// ------------------------------------------------------------ delegate

QSize ListPaneDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return pane_->gridSize();
}

void ListPaneDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // With the text emptied, the style paints only the background and selection; the text follows by
  // hand, since it needs tab stops and the side text.
  opt.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

  const std::string& line = pane_->Line(index.row());
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  QFont font = option.font;
  if (pane_->Emphasized(index.row())) font.setBold(true);
  painter->setFont(font);
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  // Made after the font may have turned bold, so the widths match what is drawn.
  const QFontMetrics fm(font);
  const std::vector<int> stops = pane_->TabStopPixels();
  const QRect r = option.rect;
  // Centres the text in the row: a font 16 high with an ascent of 12, in a row of 18, has its
  // baseline at 1 + 12 = 13 below the top.
  const int baseline = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
  const int left = r.left() + 2;
  // Counted from the start of the text and not from the cell's edge, as the tab stops are.
  int x = 0;
  std::size_t from = 0;
  bool firstPart = true;
  const std::string side = pane_->SideText(index.row());
  if (!side.empty()) {
    // Right-aligned at the end of the cell; the line is clipped before it.
    const QString sideShown = DisplayText(side);
    const int sideWidth = fm.horizontalAdvance(sideShown);
    const QRect sideRect = r.adjusted(0, 0, -4, 0);
    painter->setClipRect(r);
    painter->drawText(sideRect.right() - sideWidth, baseline, sideShown);
    // The side text ends 4 pixels before the edge; the rest of the 10 is a gap that keeps a long
    // line from touching it.
    painter->setClipRect(r.adjusted(0, 0, -(sideWidth + 10), 0));
  } else {
    painter->setClipRect(r);
  }
  for (;;) {
    // An empty part draws nothing, but its tab still counts: with stops at 50 and 120, the b of
    // "a\t\tb" lands on 120.
    const std::size_t tab = line.find('\t', from);
    const std::string_view part = std::string_view(line).substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    if (!firstPart) {
      // The next tab stop after the text drawn so far.
      auto next = std::upper_bound(stops.begin(), stops.end(), x);
      // The stop must lie beyond x, so text ending exactly at 50 goes on at 120. After the last
      // stop a tab is as wide as a space.
      x = next != stops.end() ? *next : x + fm.horizontalAdvance(QLatin1Char(' '));
    }
    firstPart = false;
    if (!part.empty()) {
      const QString shown = DisplayText(part);
      painter->drawText(left + x, baseline, shown);
      x += fm.horizontalAdvance(shown);
    }
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  painter->restore();
}
