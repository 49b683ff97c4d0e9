// The window layout shared by the news window, the mail window and the
// composition windows.
//
// PaneWindow: a child window of the frame with a status line and a position
// box across the top, a grid of push buttons at the bottom (as many per row
// as fit) and the menu commands it greys while it has the focus. Sizes come
// from the height h of the system font's characters: status line h + 2,
// buttons (h + 4) high and 4 (h + 4) wide.
//
// ListPaneWindow: a PaneWindow with the Groups pane (201) over the Items
// pane (202), or the ArticleViewer (203) in their place, and the buttons
// "<<" (204), ">>" (205), "View/list" (206) and "Format" (207) before the
// owner's own. The owner supplies the steps (fill the items, open and
// select a group or an item, cycle the list format); the window runs the
// panes' notifications, the buttons, the two modes, the walk across groups
// and the focus.
#pragma once

#include <QLabel>
#include <QPushButton>

#include <vector>

#include "views/framechild_qt.h"

class ArticleViewer;
class ListPane;

constexpr int kGroupsPaneId = 201;
constexpr int kItemsPaneId = 202;
constexpr int kViewerId = 203;
constexpr int kButtonPrevious = 204;
constexpr int kButtonNext = 205;
constexpr int kButtonViewList = 206;
constexpr int kButtonFormat = 207;

class PaneWindow : public FrameChild {
  Q_OBJECT
 public:
  explicit PaneWindow(const QString& title, QWidget* parent = nullptr);

  // The height of the system font's characters, taken once.
  static int FontHeight();
  static int ButtonWidth() { return 4 * (FontHeight() + 4); }
  static int ButtonHeight() { return FontHeight() + 4; }

  QPushButton* AddButton(int id, const QString& caption);
  QPushButton* Button(int id) const;
  const std::vector<QPushButton*>& Buttons() const { return buttons_; }
  void AddGreyedCommand(int command);
  const std::vector<int>& GreyedCommands() const { return greyed_; }
  bool CommandGreyed(int command) const override;

  void SetStatusText(const QString& text);
  void SetPositionText(const QString& text);
  QLabel* PositionBox() const { return position_; }

  int ButtonsPerRow() const;
  int ButtonRows() const;
  // The area between the status line and the first row of buttons.
  QRect ContentArea() const;

 signals:
  void ButtonClicked(int id);

 protected:
  // A button was pressed.
  virtual void ButtonPressed(int id) {}
  // Place the controls of the content area (called on every size change).
  virtual void LayoutContent(const QRect& content) {}
  void resizeEvent(QResizeEvent* event) override;
  void DoLayout();

 private:
  QLabel* position_;
  std::vector<QPushButton*> buttons_;
  std::vector<int> greyed_;
};

class AttachmentListView;

class ListPaneWindow : public PaneWindow {
  Q_OBJECT
 public:
  enum class Mode { List, Viewer };

  explicit ListPaneWindow(const QString& title, QWidget* parent = nullptr);

  ListPane* Groups() const { return groups_; }
  ListPane* Items() const { return items_; }
  ArticleViewer* Viewer() const { return viewer_; }
  // The attachments of the message in the viewer, shown under it in viewer
  // mode while there are any. ShowAttachmentsOf sets them (null: none).
  AttachmentListView* Attachments() const { return attachments_; }
  void ShowAttachmentsOf(const std::string* mimeMessage);

  Mode CurrentMode() const { return mode_; }
  bool Viewing() const { return mode_ == Mode::Viewer; }
  // Viewer mode opens the group when the Items pane is empty and the item
  // when the viewer shows nothing, then shows and focuses the viewer. List
  // mode shows both panes and focuses one (FocusPane).
  virtual void SetMode(Mode mode);
  // The viewer in viewer mode, else the Items pane when it has lines, else
  // the Groups pane.
  void FocusPane();
  // Viewer mode: the next (previous) line is selected and opened; past
  // either end the window goes back to list mode.
  void NextItem();
  void PreviousItem();
  // ">>" and "<<" in list mode: down (up) the Groups pane under the
  // abortable busy window "Scanning", filling the items of each group with a
  // new scan, until a group has items, the end is reached or Cancel.
  void NextGroup();
  void PreviousGroup();
  // Opening a group: the abortable busy window "Scanning group", the items
  // filled with a new scan, the focus.
  void ScanStep();

  bool HandleCommand(int command) override;
  QWidget* FocusList() override;
  void CloseRequested() override;
  // Made the active child: the focus by the rule (FocusPane), unless the
  // user put it on a pane or the viewer (a click into the window).
  void BecameActive() override;

  // The steps the owner supplies.
  virtual void FillItems(bool scan) {}
  virtual void OpenGroup() { ScanStep(); }
  virtual void SelectGroup() {}
  virtual void OpenItem() {}
  virtual void SelectItem() {}
  virtual void CycleFormat() {}
  // Delete (24323) and Insert (24322) in a pane or the viewer; the news
  // window ignores them.
  virtual void PaneKey(int paneId, int code) {}

 protected:
  void ButtonPressed(int id) override;
  void LayoutContent(const QRect& content) override;
  void focusInEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  // A notification of a pane or the viewer.
  virtual void PaneNotify(int paneId, int code);
  // Shows the panes or the viewer without running any step.
  void ShowMode(Mode mode);

 private:
  void WalkGroups(int step);

  ListPane* groups_;
  ListPane* items_;
  ArticleViewer* viewer_;
  AttachmentListView* attachments_;
  Mode mode_ = Mode::List;
  bool enteringViewer_ = false;
  // FocusPane was called while the window was disabled (inside a busy
  // window): the pane gets the focus when the window is enabled again.
  bool focusWhenEnabled_ = false;
};
