/*
 * Lays out and drives windows made of a status line, a position box, a content area and rows of
 * buttons. The base class places the surrounding parts and hands the area between them to
 * LayoutContent, where the derived window puts two stacked lists or a viewer, depending on its
 * mode. Notifications from the lists and the viewer enter through PaneNotify, clicks and function
 * keys through ButtonPressed. Both lead to the virtual steps a subclass supplies, or to a change
 * of mode.
 */
#include "views/panewindow_qt.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMdiSubWindow>

#include <algorithm>

#include "base/busy.h"
#include "base/hooks.h"
#include "views/articleviewer_qt.h"
#include "views/attachmentlist_qt.h"
#include "views/groupwalk.h"
#include "views/listpane_qt.h"
#include "views/viewerfont_qt.h"

// ------------------------------------------------------------ PaneWindow

int PaneWindow::FontHeight() {
  // Measured at the first call, so the application must exist by then; a later change of its font
  // does not alter the layout.
  static const int h = std::max(1, QFontMetrics(QApplication::font()).height());
  return h;
}

PaneWindow::PaneWindow(const QString& title, QWidget* parent)
    : FrameChild(title, OwnLayout{}, parent), position_(new QLabel(this)) {
  position_->setObjectName("positionBox");
  position_->setAccessibleName("Position");
  position_->setAlignment(Qt::AlignCenter);
  position_->setFrameShape(QFrame::StyledPanel);
  position_->setFrameShadow(QFrame::Sunken);
  position_->setTextFormat(Qt::PlainText);
  resize(400, 300);
}

QPushButton* PaneWindow::AddButton(int id, const QString& caption) {
  auto* b = new QPushButton(caption, this);
  b->setObjectName(QStringLiteral("button%1").arg(id));
  QString name = caption;
  name.remove('&');
  b->setAccessibleName(name);
  // Button finds the button again by this property.
  b->setProperty("controlId", id);
  b->setAutoDefault(false);
  // Pressing a button leaves the keyboard focus where it was.
  b->setFocusPolicy(Qt::TabFocus);
  connect(b, &QPushButton::clicked, this, [this, id] {
    emit ButtonClicked(id);
    ButtonPressed(id);
  });
  buttons_.push_back(b);
  // Qt leaves a child hidden when it is created after its parent was shown, so it is shown
  // explicitly.
  b->show();
  DoLayout();
  return b;
}

QPushButton* PaneWindow::Button(int id) const {
  for (QPushButton* b : buttons_)
    if (b->property("controlId").toInt() == id) return b;
  return nullptr;
}

void PaneWindow::AddGreyedCommand(int command) { greyed_.push_back(command); }

bool PaneWindow::CommandGreyed(int command) const {
  return std::find(greyed_.begin(), greyed_.end(), command) != greyed_.end();
}

void PaneWindow::SetStatusText(const QString& text) { StatusLine()->setText(text); }
void PaneWindow::SetPositionText(const QString& text) { position_->setText(text); }

int PaneWindow::ButtonsPerRow() const {
  const int n = static_cast<int>(buttons_.size());
  // At least 1, even with no buttons or a very narrow window, because ButtonRows and DoLayout
  // divide by it.
  return std::max(1, std::min(width() / ButtonWidth(), n));
}

int PaneWindow::ButtonRows() const {
  const int n = static_cast<int>(buttons_.size());
  const int per = ButtonsPerRow();
  // With h = 16 a button is 80 wide, so a window of 400 fits 5 per row and 6 buttons need (6 + 4)
  // / 5 = 2 rows.
  return (n + per - 1) / per;
}

QRect PaneWindow::ContentArea() const {
  const int h = FontHeight();
  const int c = height() - ButtonRows() * ButtonHeight() - (h + 2);
  return QRect(0, h + 2, width(), std::max(0, c));
}

void PaneWindow::resizeEvent(QResizeEvent* event) {
  FrameChild::resizeEvent(event);
  DoLayout();
}

void PaneWindow::DoLayout() {
  const int W = width(), H = height();
  const int h = FontHeight();
  const int bw = ButtonWidth(), bh = ButtonHeight();
  // Starts one pixel outside the left and top edges and runs one pixel into the position box, so
  // that the adjoining frames overlap.
  StatusLine()->setGeometry(-1, -1, std::max(0, W - bw + 2), h + 4);
  position_->setGeometry(W - bw, -1, bw + 1, h + 4);
  const int per = ButtonsPerRow();
  const int rows = ButtonRows();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const int k = static_cast<int>(i);
    // Rows are counted up from the bottom edge: with 5 per row and 2 rows, k = 5 lands in column 0
    // at H - bh.
    buttons_[i]->setGeometry((k % per) * bw, H - rows * bh + (k / per) * bh, bw, bh);
  }
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  // The size of a minimized window says nothing about its content, which keeps its last geometry.
  if (sub && sub->isMinimized()) return;
  LayoutContent(ContentArea());
}

// ------------------------------------------------------------ ListPaneWindow

ListPaneWindow::ListPaneWindow(const QString& title, QWidget* parent)
    : PaneWindow(title, parent),
      groups_(new ListPane(kGroupsPaneId, "Groups", this)),
      items_(new ListPane(kItemsPaneId, "Items", this)),
      viewer_(new ArticleViewer(kViewerId, this)),
      attachments_(new AttachmentListView(this)) {
  MakeViewerFont();
  viewer_->FontChanged();
  groups_->SetSorted(true);
  groups_->SetColumns(2);
  items_->SetMultipleSelection(true);
  for (ListPane* pane : {groups_, items_})
    connect(pane, &ListPane::Notify, this, [this](int id, int code) { PaneNotify(id, code); });
  connect(viewer_, &ArticleViewer::Notify, this, [this](int id, int code) { PaneNotify(id, code); });
  // AddButton lays the window out at once, and LayoutContent uses the lists, the viewer and the
  // attachment list, so all of them must exist before this call.
  AddButton(kButtonPrevious, "<<");
  AddButton(kButtonNext, ">>");
  AddButton(kButtonViewList, "View/list");
  AddButton(kButtonFormat, "Format");
  Button(kButtonPrevious)->setAccessibleName("Previous");
  Button(kButtonNext)->setAccessibleName("Next");
  // SetMode would also move the focus, while the window is still being built.
  ShowMode(Mode::List);
}

void ListPaneWindow::LayoutContent(const QRect& content) {
  const int W = width();
  const int h = FontHeight();
  const int c = content.height();
  // The upper list gets three eighths: for c = 240, a is 90, so Groups is 88 high and Items 148.
  const int a = c * 3 / 8;
  groups_->setGeometry(-1, h + 2, W + 2, std::max(0, a - 2));
  items_->setGeometry(-1, h + 2 + a, W + 2, std::max(0, c - a - 2));
  // The attachment list, when there is one, under the viewer.
  const int list = attachments_->Empty() ? 0 : std::min(attachments_->PreferredHeight(), c / 3);
  // Placed even while hidden, so ShowMode can switch without a new layout. The attachment list
  // takes at most a third of the height, and none when empty.
  viewer_->setGeometry(-1, h + 2, W + 2, std::max(0, c - list));
  attachments_->setGeometry(-1, h + 2 + c - list, W + 2, list);
}

void ListPaneWindow::ShowAttachmentsOf(const std::string* mimeMessage) {
  attachments_->SetMessage(mimeMessage);
  attachments_->setVisible(Viewing() && !attachments_->Empty());
  // The viewer gives up or regains height as the attachment list fills or empties.
  DoLayout();
}

void ListPaneWindow::ShowMode(Mode mode) {
  mode_ = mode;
  const bool list = mode == Mode::List;
  // Show before hiding, so the focus never falls out of the window.
  if (list) {
    groups_->show();
    items_->show();
    viewer_->hide();
    attachments_->hide();
  } else {
    viewer_->show();
    attachments_->setVisible(!attachments_->Empty());
    groups_->hide();
    items_->hide();
  }
}

void ListPaneWindow::SetMode(Mode mode) {
  if (mode == Mode::List) {
    ShowMode(Mode::List);
    FocusPane();
    return;
  }
  // A nested call skips the opening steps and only switches the display, so they cannot recurse.
  if (!enteringViewer_) {
    // Opening the group or the item may itself ask for viewer mode.
    enteringViewer_ = true;
    // The group comes first, since opening it is what fills the Items pane for OpenItem.
    if (items_->Empty()) OpenGroup();
    if (!viewer_->HasLines()) OpenItem();
    enteringViewer_ = false;
  }
  // Reached even when the steps opened nothing; the viewer is then shown as it is.
  ShowMode(Mode::Viewer);
  viewer_->setFocus();
}

// Each call rewrites the flag, so the retry from changeEvent, made once the window is enabled,
// also clears the request.
void ListPaneWindow::FocusPane() {
  // A disabled control cannot take the focus.
  focusWhenEnabled_ = !isEnabled();
  if (Viewing())
    viewer_->setFocus();
  else if (!items_->Empty())
    items_->setFocus();
  else
    groups_->setFocus();
}

QWidget* ListPaneWindow::FocusList() { return groups_; }

void ListPaneWindow::changeEvent(QEvent* event) {
  PaneWindow::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && isEnabled() && focusWhenEnabled_) FocusPane();
}

void ListPaneWindow::focusInEvent(QFocusEvent* event) {
  PaneWindow::focusInEvent(event);
  // The window keeps no focus for itself but passes it to the control that suits the mode.
  FocusPane();
}

void ListPaneWindow::BecameActive() {
  QWidget* focus = QApplication::focusWidget();
  const bool onContent = focus && (focus == groups_ || focus == items_ || focus == viewer_ ||
                                   viewer_->isAncestorOf(focus)) && focus->isVisible();
  if (!onContent) FocusPane();
}

void ListPaneWindow::CloseRequested() {
  // A close request only leads back from the viewer to the lists; in list mode nothing happens
  // here.
  if (Viewing()) SetMode(Mode::List);
}

void ListPaneWindow::NextItem() {
  const int sel = items_->SelectedLine();
  if (sel < items_->Count() - 1) {
    items_->SelectLine(sel + 1);
    OpenItem();
  } else {
    SetMode(Mode::List);
  }
}

void ListPaneWindow::PreviousItem() {
  const int sel = items_->SelectedLine();
  // No selection (-1) and the first line (0) both lead back to list mode.
  if (sel > 0) {
    items_->SelectLine(sel - 1);
    OpenItem();
  } else {
    SetMode(Mode::List);
  }
}

void ListPaneWindow::WalkGroups(int step) {
  const int from = groups_->SelectedLine();
  const int reached = WalkGroupList(from, step, groups_->Count(), [this](int at) {
    groups_->SelectLine(at);
    // SelectLine sends no notification, so the selection step is run by hand before the items are
    // filled.
    SelectGroup();
    FillItems(true);
    return !items_->Empty();
  });
  // When the walk ends where it began, the focus is left alone.
  if (reached != from) FocusPane();
}

void ListPaneWindow::NextGroup() { WalkGroups(1); }
void ListPaneWindow::PreviousGroup() { WalkGroups(-1); }

void ListPaneWindow::ScanStep() {
  ShowBusy("Scanning group", true);
  FillItems(true);
  // The busy window ends before the focus is set, as a disabled window would make FocusPane
  // postpone it.
  EndBusy();
  FocusPane();
}

// HandleCommand and PaneNotify call this directly, so those paths act like the button but emit no
// ButtonClicked.
void ListPaneWindow::ButtonPressed(int id) {
  switch (id) {
    case kButtonPrevious:
      if (Viewing())
        PreviousItem();
      else
        PreviousGroup();
      break;
    case kButtonNext:
      if (Viewing())
        NextItem();
      else
        NextGroup();
      break;
    case kButtonViewList:
      SetMode(Viewing() ? Mode::List : Mode::Viewer);
      break;
    case kButtonFormat:
      if (Viewing()) {
        ViewerFont.fixedPitch = !ViewerFont.fixedPitch;
        ViewerFontChanged();
        viewer_->setFocus();
      } else {
        CycleFormat();
        // Only the form of the lines changed, so they are refilled without a scan.
        FillItems(false);
        FocusPane();
      }
      break;
    default:
      break;
  }
}

bool ListPaneWindow::HandleCommand(int command) {
  switch (command) {
    case kAccelF7: ButtonPressed(kButtonPrevious); return true;
    case kAccelF8: ButtonPressed(kButtonNext); return true;
    case kAccelF9: ButtonPressed(kButtonViewList); return true;
    case kAccelF10: ButtonPressed(kButtonFormat); return true;
    // Only the attachments of the message on show, never of one left.
    case kCmdSaveAttachment: if (Viewing()) attachments_->SaveCurrent(); return true;
    case kCmdOpenAttachment: if (Viewing()) attachments_->OpenCurrent(); return true;
    // The attachment commands above count as handled even in list mode, where they do nothing.
    default: return false;
  }
}

// A code without a branch for its pane is dropped: Escape moves from Items to Groups but does
// nothing in Groups.
void ListPaneWindow::PaneNotify(int paneId, int code) {
  if (paneId == kGroupsPaneId) {
    if (code == kPaneSelectionChanged) SelectGroup();
    else if (code == kPaneOpen) OpenGroup();
    else if (code == kPaneDelete || code == kPaneInsert) PaneKey(paneId, code);
  } else if (paneId == kItemsPaneId) {
    if (code == kPaneSelectionChanged) SelectItem();
    else if (code == kPaneOpen) OpenItem();
    else if (code == kPaneEscape) groups_->setFocus();
    else if (code == kPaneDelete || code == kPaneInsert) PaneKey(paneId, code);
  } else if (paneId == kViewerId) {
    // Routed through the button handler, so the step is by item while viewing and by group
    // otherwise.
    if (code == kViewerNextItem) ButtonPressed(kButtonNext);
    else if (code == kViewerPreviousItem) ButtonPressed(kButtonPrevious);
    else if (code == kViewerLeave) {
      if (Viewing()) SetMode(Mode::List);
    } else if (code == kViewerDelete) {
      PaneKey(paneId, code);
    }
  }
}
