/*
 * Shows an article's lines in a scroll area, with selection and copying. Scroll positions count
 * whole lines and average character widths; Layout derives both units and the scroll ranges from
 * the font and the text, and painting, hit testing and scrolling turn them into pixels. Mouse
 * events move anchor_ and end_, which may run backwards and are put in order when read. The lines
 * are borrowed and measured once, so they must stay alive and unchanged until SetLines or
 * ClearLines is called again. Viewers register in a shared list, through which a font change
 * reaches them.
 */
#include "views/articleviewer_qt.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "views/displaytext_qt.h"
#include "views/viewerfont_qt.h"

namespace {

// Built on first use, so the list exists whenever the first viewer registers.
std::vector<ArticleViewer*>& Viewers() {
  static std::vector<ArticleViewer*> viewers;
  return viewers;
}

// Widths of lines in one font, from the advance of each character. Only the
// widest line is wanted (for the scroll range), so a sum of advances is
// close enough and walks 20,000 lines in a few milliseconds.
class AdvanceTable {
 public:
  // Printable ASCII is measured once up front; the other slots stay zero and are never read.
  explicit AdvanceTable(const QFont& font) : fm_(font) {
    for (int c = 0x20; c < 0x7F; ++c) ascii_[c] = fm_.horizontalAdvance(QChar(c));
  }
  // In printable ASCII a byte is a character, so the bytes are summed directly. The first other
  // byte drops that sum and the line is measured again from its display text, where characters and
  // bytes no longer match.
  double Width(const std::string& bytes) {
    double w = 0;
    bool plain = true;
    for (unsigned char c : bytes) {
      if (c < 0x20 || c >= 0x7F) {
        plain = false;
        break;
      }
      w += ascii_[c];
    }
    if (plain) return w;
    const QString text = DisplayText(bytes);
    w = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      if (c >= 0x20 && c < 0x7F) {
        w += ascii_[c];
        continue;
      }
      // A surrogate pair is one character and is measured as such. It skips the cache, whose key
      // holds a single code unit.
      if (text[i].isHighSurrogate() && i + 1 < text.size()) {
        w += fm_.horizontalAdvance(text.mid(i, 2));
        ++i;
        continue;
      }
      auto it = other_.find(c);
      if (it == other_.end()) it = other_.insert(c, fm_.horizontalAdvance(QChar(c)));
      w += *it;
    }
    return w;
  }

 private:
  QFontMetricsF fm_;
  double ascii_[128] = {};
  QHash<char16_t, double> other_;
};

}  // namespace

void ViewerFontChanged() {
  for (ArticleViewer* v : Viewers()) v->FontChanged();
}

const std::vector<ArticleViewer*>& ArticleViewer::All() { return Viewers(); }

ArticleViewer::ArticleViewer(int id, QWidget* parent) : QAbstractScrollArea(parent), id_(id) {
  setObjectName("viewer");
  setAccessibleName("Article");
  setFrameShape(QFrame::StyledPanel);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Qt no longer clears the background, so paintEvent must fill the whole damaged rectangle
  // itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(1);
  // One step per 50 ms scrolls about 20 lines a second during a drag.
  autoScroll_.setInterval(50);
  connect(&autoScroll_, &QTimer::timeout, this, &ArticleViewer::AutoScroll);
  Viewers().push_back(this);
  // Sets unit_ and lineHeight_ before an event handler divides by them.
  Layout(true);
}

ArticleViewer::~ArticleViewer() {
  auto& v = Viewers();
  // Without this, the next font change would call a destroyed viewer.
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void ArticleViewer::SetLines(const std::vector<std::string>* lines) {
  // Stores the pointer, not a copy.
  lines_ = lines;
  Reset();
}

void ArticleViewer::ClearLines() {
  lines_ = nullptr;
  Reset();
}

// The old selection and drag refer to lines that may be gone, so they are dropped before the new
// text is laid out.
void ArticleViewer::Reset() {
  anchor_ = end_ = Position{};
  leftDrag_ = rightDrag_ = false;
  autoScroll_.stop();
  Layout(true);
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

void ArticleViewer::FontChanged() {
  Layout(true);
  viewport()->update();
}

// Measuring walks the whole text, so a resize passes false and reuses lineCount_ and widest_,
// which do not depend on the pane's size.
void ArticleViewer::Layout(bool measure) {
  const QFontMetrics chosen(ViewerChosenFont());
  // At least 1, as both values are used as divisors.
  unit_ = std::max(1, chosen.averageCharWidth());
  lineHeight_ = std::max(1, chosen.height());
  if (measure) {
    // Capped so that the count fits an int.
    lineCount_ = lines_ ? static_cast<int>(std::min<std::size_t>(lines_->size(), 1u << 30)) : 0;
    double widest = 0;
    if (lines_) {
      AdvanceTable table(ViewerDrawFont());
      for (const std::string& line : *lines_) widest = std::max(widest, table.Width(line));
    }
    // Rounded up to whole units so the end of the widest line can be reached: 805 pixels at 8 per
    // unit make 101.
    widest_ = static_cast<int>(std::ceil(widest / unit_));
  }
  const int lines = VisibleLines();
  QScrollBar* v = verticalScrollBar();
  // The last line stops at the bottom of the pane: 100 lines with 30 visible scroll from 0 to 70.
  v->setRange(0, std::max(0, lineCount_ - lines));
  // A page is one line less than the pane, which keeps one line in view for context.
  v->setPageStep(std::max(1, lines - 1));
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, widest_ - VisibleColumns()));
  h->setPageStep(std::max(1, VisibleColumns()));
}

// A partly visible bottom row is not counted: 310 pixels at 20 per line are 15 lines.
int ArticleViewer::VisibleLines() const { return viewport()->height() / lineHeight_; }
int ArticleViewer::VisibleColumns() const { return viewport()->width() / unit_; }
int ArticleViewer::TopLine() const { return verticalScrollBar()->value(); }
int ArticleViewer::LeftUnit() const { return horizontalScrollBar()->value(); }
// Half a unit of margin, less what is scrolled away: with a unit of 8, column 3 at the left edge
// gives 4 - 24 = -20.
int ArticleViewer::TextLeft() const { return unit_ / 2 - unit_ * LeftUnit(); }

QString ArticleViewer::DisplayLine(int line) const {
  // Outside the text the line is empty, so callers may pass a row below the end and get column 0
  // from HitColumn.
  if (!lines_ || line < 0 || static_cast<std::size_t>(line) >= lines_->size()) return QString();
  return DisplayText((*lines_)[static_cast<std::size_t>(line)]);
}

int ArticleViewer::Extent(const QString& text, int columns) const {
  if (columns <= 0) return 0;
  // Measures the prefix as one string, so the selection edges follow the drawn text more closely
  // than summed advances would.
  return QFontMetrics(ViewerDrawFont()).horizontalAdvance(text.left(columns));
}

// Rounds away from zero above the pane: at 20 pixels a line, y = -1 and y = -20 are both one row
// up, y = -21 is two. The result has no upper bound; users of it clamp to the text.
int ArticleViewer::LineAt(int y) const {
  // Rows above the pane (a drag out of the top) count downwards from the top line.
  int row = y >= 0 ? y / lineHeight_ : -((-y + lineHeight_ - 1) / lineHeight_);
  return std::max(0, row + TopLine());
}

int ArticleViewer::HitColumn(int line, int x) const {
  const int xr = x - TextLeft();
  if (xr < 0) return 0;
  const QString text = DisplayLine(line);
  const QFontMetrics fm(ViewerDrawFont());
  // The smallest k whose extent reaches x; extents grow with k, so search.
  int lo = 0, hi = static_cast<int>(text.size());
  // A click beyond the text selects its end, and the search below can rely on an answer existing.
  if (fm.horizontalAdvance(text) < xr) return hi;
  // With characters 10 pixels wide, x = 15 gives 2: a click inside a character lands behind it.
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (fm.horizontalAdvance(text.left(mid)) >= xr)
      hi = mid;
    else
      lo = mid + 1;
  }
  // Never between the two halves of a surrogate pair.
  if (lo > 0 && lo < text.size() && text[lo].isLowSurrogate()) ++lo;
  return lo;
}

void ArticleViewer::SetSelection(Position anchor, Position end) {
  anchor_ = anchor;
  end_ = end;
  viewport()->update();
}

QString ArticleViewer::SelectedText() const {
  QString out;
  if (!lines_ || lines_->empty()) return out;
  Position s = anchor_, e = end_;
  // Dragging upwards or to the left leaves end_ before anchor_.
  if (e.line < s.line || (e.line == s.line && e.column < s.column)) std::swap(s, e);
  const int last = static_cast<int>(lines_->size()) - 1;
  const int from = std::max(0, s.line);
  const int to = std::min(last, e.line);
  qsizetype bytes = 0;
  // The limit is tested before each line, so the line that crosses it is still copied whole.
  for (int i = from; i <= to && bytes < kCopyLimit; ++i) {
    const QString line = DisplayLine(i);
    const int len = static_cast<int>(line.size());
    const int a = i == s.line ? std::clamp(s.column, 0, len) : 0;
    const int b = i == e.line ? std::clamp(e.column, 0, len) : len;
    // The last line gets a line end too, even if the selection stops inside it.
    const QString part = line.mid(a, std::max(0, b - a)) + QStringLiteral("\r\n");
    bytes += part.toUtf8().size();
    out += part;
  }
  return out;
}

void ArticleViewer::CopySelection() {
  const QString text = SelectedText();
  if (text.isEmpty()) return;
  QGuiApplication::clipboard()->setText(text);
}

// Takes rows in either order and clips to the pane, so rows scrolled out of view cost no repaint.
void ArticleViewer::InvalidateRows(int first, int last) {
  if (last < first) std::swap(first, last);
  const int top = (first - TopLine()) * lineHeight_;
  const int bottom = (last - TopLine() + 1) * lineHeight_;
  QRect r(0, top, viewport()->width(), bottom - top);
  r = r.intersected(viewport()->rect());
  if (!r.isEmpty()) viewport()->update(r);
}

// Repaints just what the move changed, which keeps a drag from redrawing the whole pane at each
// mouse event.
void ArticleViewer::MoveEnd(Position end) {
  const Position old = end_;
  if (old == end) return;
  end_ = end;
  if (old.line == end.line) {
    // Only the span between the old and the new column changes.
    const QString text = DisplayLine(end.line);
    const int len = static_cast<int>(text.size());
    const int a = std::clamp(std::min(old.column, end.column), 0, len);
    const int b = std::clamp(std::max(old.column, end.column), 0, len);
    if (a == b) return;
    const int x1 = TextLeft() + Extent(text, a);
    const int x2 = TextLeft() + Extent(text, b);
    QRect r(x1, (end.line - TopLine()) * lineHeight_, x2 - x1 + 1, lineHeight_);
    r = r.intersected(viewport()->rect());
    if (!r.isEmpty()) viewport()->update(r);
  } else {
    // Rows outside the old and new end keep their selection state, so the anchor's row needs no
    // repaint unless it lies between them.
    InvalidateRows(old.line, end.line);
  }
}

void ArticleViewer::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  const QRect damaged = event->rect();
  const QColor window = palette().color(QPalette::Base);
  const QColor text = ViewerTextColour();
  p.fillRect(damaged, window);
  if (!lines_ || lines_->empty()) return;
  const QFont font = ViewerDrawFont();
  p.setFont(font);
  const QFontMetrics fm(font);
  const int top = TopLine();
  // Rows come from the damaged area: with 20 pixel lines, damage starting at y = 45 begins at the
  // third visible row.
  const int first = top + std::max(0, damaged.top()) / lineHeight_;
  int last = top + std::max(0, damaged.bottom()) / lineHeight_;
  last = std::min(last, static_cast<int>(lines_->size()) - 1);
  Position s = anchor_, e = end_;
  if (e.line < s.line || (e.line == s.line && e.column < s.column)) std::swap(s, e);
  const int x0 = TextLeft();
  for (int i = first; i <= last; ++i) {
    const QString line = DisplayLine(i);
    const int len = static_cast<int>(line.size());
    const int y = lineHeight_ * (i - top);
    const int baseline = y + fm.ascent();
    // An empty run at the end of the line means nothing is selected here.
    int a = len, b = len;  // the selected run [a, b)
    if (i >= s.line && i <= e.line) {
      a = i == s.line ? std::clamp(s.column, 0, len) : 0;
      b = i == e.line ? std::clamp(e.column, 0, len) : len;
    }
    p.setPen(text);
    if (a >= b) {
      p.drawText(x0, baseline, line);
      continue;
    }
    // A partly selected line is drawn in up to three pieces, each placed by Extent so the inverted
    // block meets the text on both sides.
    if (a > 0) p.drawText(x0, baseline, line.left(a));
    const int xa = x0 + Extent(line, a);
    const int xb = x0 + Extent(line, b);
    p.fillRect(QRect(xa, y, xb - xa, lineHeight_), text);
    p.setPen(window);
    p.drawText(xa, baseline, line.mid(a, b - a));
    if (b < len) {
      p.setPen(text);
      p.drawText(xb, baseline, line.mid(b));
    }
  }
}

void ArticleViewer::keyPressEvent(QKeyEvent* event) {
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const int page = std::max(1, VisibleLines() - 1);
  switch (event->key()) {
    case Qt::Key_Up: v->setValue(v->value() - 1); return;
    case Qt::Key_Down: v->setValue(v->value() + 1); return;
    case Qt::Key_Left: h->setValue(h->value() - 1); return;
    case Qt::Key_Right: h->setValue(h->value() + 1); return;
    case Qt::Key_PageUp:
      // Paging up from the top asks the owner for the previous item instead of scrolling.
      if (v->value() <= v->minimum())
        SendNotify(kViewerPreviousItem);
      else
        v->setValue(v->value() - page);
      return;
    case Qt::Key_PageDown:
      // Text that fits the pane has a maximum of 0, so Page Down moves on to the next item at
      // once.
      if (v->value() >= v->maximum())
        SendNotify(kViewerNextItem);
      else
        v->setValue(v->value() + page);
      return;
    case Qt::Key_Home:
      // Ctrl adds the jump to the top; the return to the left edge happens either way. Ctrl+End,
      // by contrast, leaves the horizontal position alone.
      if (ctrl) v->setValue(v->minimum());
      h->setValue(h->minimum());
      return;
    case Qt::Key_End:
      if (ctrl)
        v->setValue(v->maximum());
      else
        h->setValue(h->maximum());
      return;
    case Qt::Key_Escape: SendNotify(kViewerLeave); return;
    case Qt::Key_Delete: SendNotify(kViewerDelete); return;
    case Qt::Key_Insert:
      if (ctrl) {
        CopySelection();
        return;
      }
      // Plain Insert goes to the base class.
      break;
    default:
      if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
      }
      break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void ArticleViewer::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  pointer_ = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    const int line = LineAt(pointer_.y());
    const Position at{line, HitColumn(line, pointer_.x())};
    const Position oldS = anchor_, oldE = end_;
    anchor_ = end_ = at;
    // The old selection's rows are repainted from saved copies, since anchor_ and end_ already
    // hold the new point.
    InvalidateRows(std::min(oldS.line, oldE.line), std::max(oldS.line, oldE.line));
    InvalidateRows(line, line);
    leftDrag_ = true;
  } else if (event->button() == Qt::RightButton) {
    // A right-button drag scrolls at the pane's edges without touching the selection.
    rightDrag_ = true;
  }
}

void ArticleViewer::mouseMoveEvent(QMouseEvent* event) {
  pointer_ = event->position().toPoint();
  if (!leftDrag_ && !rightDrag_) return;
  if (!viewport()->rect().contains(pointer_)) {
    // A pointer resting outside the pane sends no more move events, so the timer takes over using
    // the last pointer_.
    if (!autoScroll_.isActive()) autoScroll_.start();
  } else {
    autoScroll_.stop();
  }
  if (leftDrag_) {
    const int line = LineAt(pointer_.y());
    MoveEnd({line, HitColumn(line, pointer_.x())});
  }
}

void ArticleViewer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) leftDrag_ = false;
  if (event->button() == Qt::RightButton) rightDrag_ = false;
  // With both buttons down, scrolling goes on until the second is released.
  if (!leftDrag_ && !rightDrag_) autoScroll_.stop();
}

void ArticleViewer::AutoScroll() {
  if (!leftDrag_ && !rightDrag_) {
    autoScroll_.stop();
    return;
  }
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  const QRect r = viewport()->rect();
  if (pointer_.y() < r.top()) v->setValue(v->value() - 1);
  if (pointer_.y() > r.bottom()) v->setValue(v->value() + 1);
  if (pointer_.x() < r.left()) h->setValue(h->value() - 1);
  if (pointer_.x() > r.right()) h->setValue(h->value() + 1);
  // After a scroll step the unmoved pointer lies over other text, so the selection end is worked
  // out again.
  if (leftDrag_) {
    const int line = LineAt(pointer_.y());
    MoveEnd({line, HitColumn(line, pointer_.x())});
  }
}

void ArticleViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Layout(false);
}

// Shifts the pixels already painted, so just the uncovered strip needs drawing. One line down
// arrives as dy = -1 and moves the picture up by lineHeight_.
void ArticleViewer::scrollContentsBy(int dx, int dy) {
  // Positions are in lines and units; the pixels follow.
  viewport()->scroll(dx * unit_, dy * lineHeight_);
}
