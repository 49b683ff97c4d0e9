// The article viewer: a read-only pane that paints the display lines of an
// article or mail item itself, in the shared viewer font and colour, with a
// mouse selection that can be copied. It keeps a reference to the lines and
// never releases them; their owner (the ArticleText) does.
//
// It tells its window about special keys by notifications (the id and a
// code): 1001 Page Down at the bottom, 1002 Page Up at the top, 1003
// Escape, 24323 Delete.
#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <QTimer>

#include <string>
#include <vector>

constexpr int kViewerNextItem = 1001;
constexpr int kViewerPreviousItem = 1002;
constexpr int kViewerLeave = 1003;
constexpr int kViewerDelete = 24323;
// The most the clipboard text takes; the line that reaches it is the last.
constexpr int kCopyLimit = 65280;

class ArticleViewer : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Position {
    int line = 0;
    int column = 0;  // characters before the position
    bool operator==(const Position&) const = default;
  };

  explicit ArticleViewer(int id = 203, QWidget* parent = nullptr);
  ~ArticleViewer() override;

  int Id() const { return id_; }

  // Shows `lines` (kept by reference; may be null): top-left, measured,
  // selection cleared, repainted.
  void SetLines(const std::vector<std::string>* lines);
  // Shows nothing (the lines are not released), reset as SetLines does.
  void ClearLines();
  const std::vector<std::string>* Lines() const { return lines_; }
  // Lines are shown and there is at least one.
  bool HasLines() const { return lines_ && !lines_->empty(); }

  // The selected text as CopySelection gathers it (CR LF after every line,
  // at most about kCopyLimit bytes); empty when there are no lines.
  QString SelectedText() const;
  // Puts SelectedText on the clipboard; does nothing when it is empty.
  void CopySelection();

  Position Anchor() const { return anchor_; }
  Position End() const { return end_; }
  void SetSelection(Position anchor, Position end);

  // Layout figures, in units (the chosen font's average character width)
  // and lines.
  int UnitWidth() const { return unit_; }
  int LineHeight() const { return lineHeight_; }
  int WidestUnits() const { return widest_; }
  int LineCount() const { return lineCount_; }
  int VisibleLines() const;
  int VisibleColumns() const;
  int TopLine() const;
  int LeftUnit() const;

  // The column under x (viewport pixels) on `line`.
  int HitColumn(int line, int x) const;
  // The line under y (viewport pixels); may be past the last line.
  int LineAt(int y) const;

  // The viewer font, its toggle or its colour changed: measure again and
  // repaint. ViewerFontChanged() calls it on every viewer.
  void FontChanged();
  static const std::vector<ArticleViewer*>& All();

 signals:
  void Notify(int id, int code);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void Layout(bool measure);
  void Reset();
  int TextLeft() const;  // x of column 0 in viewport pixels
  QString DisplayLine(int line) const;
  int Extent(const QString& text, int columns) const;
  void MoveEnd(Position end);
  void InvalidateRows(int first, int last);
  void AutoScroll();
  void SendNotify(int code) { emit Notify(id_, code); }

  int id_;
  const std::vector<std::string>* lines_ = nullptr;
  int lineCount_ = 0;
  int widest_ = 0;
  int unit_ = 1;
  int lineHeight_ = 1;
  Position anchor_;
  Position end_;
  bool leftDrag_ = false;
  bool rightDrag_ = false;
  QPoint pointer_;
  QTimer autoScroll_;
};
