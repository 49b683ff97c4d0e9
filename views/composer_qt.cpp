/*
 * Builds the windows in which mail and news articles are written, lays them out and hands their
 * contents over for sending. Both constructors run Build, fill the fields and the body from a
 * start record, pick the first focus and then create the draft saver. The paths in attachments_
 * are the state behind the attachment list and the status line, so whatever changes them finishes
 * with ShowAttachment. Send chooses the mail or the post path by variant_, and the flags sending_
 * and done_ decide whether a close is refused, asked about or let through. The Open functions
 * create a composer and place it in the frame's MDI area, or on its own where there is none.
 */
#include "views/composer_qt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QListView>
#include <QMimeData>
#include <QStringListModel>
#include <QUrl>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>

#include <sys/stat.h>

#include <algorithm>

#include "base/busy.h"
#include "base/commands.h"
#include "views/busywindow_qt.h"
#include "base/choosefile.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "mail/addressbook.h"
#include "mail/mailstore.h"
#include "mail/recipients.h"
#include "mail/smtp.h"
#include "text/articletext.h"
#include "news/session.h"
#include "text/attachmentlist.h"
#include "text/uuencode.h"
#include "views/addresscompleter_qt.h"
#include "views/bodyeditor_qt.h"
#include "views/spell.h"
#include "views/drafts_qt.h"
#include "views/viewerfont_qt.h"
#include "views/mnemonics_qt.h"
#include "views/viewerfont.h"

namespace {

constexpr int kFieldLength = 254;
constexpr int kLabelWidth = 100;

// The order is shared with the value arrays in the mail constructor and in TakeMessage, and it
// fixes each field's id, counted from kFirstFieldId.
const char* const kMailLabels[] = {"To", "Subject", "Cc"};
// The same order as the value array in the post constructor; a new label needs a value there and a
// higher field count.
const char* const kPostLabels[] = {"Newsgroups", "Subject", "Keywords", "Summary", "Distribution"};

// An entry's place in kButtons is also its index in buttons_, which Button relies on.
struct ButtonDef {
  int id;
  const char* text;
};
// In the order they stand in the grid.
const ButtonDef kButtons[] = {{MessageComposer::kSendId, "&Send"},
                              {MessageComposer::kDiscardId, "&Discard"},
                              {MessageComposer::kInsertId, "&Insert"},
                              {MessageComposer::kAttachId, "&Attach"}};

const FileFilter kTextFiles{"Text Files", "*.txt"};
// Attachments are mostly not text: the dialog lists every file.
const FileFilter kAllFiles{"All Files", "*"};

// Climbs from the widget itself through its parents until it meets an MDI area or a main window.
// Gives null for a null start, for a chain with neither, and for a main window whose central
// widget is not an MDI area.
QMdiArea* FrameAreaOf(QWidget* near) {
  for (QWidget* w = near; w; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QMdiArea*>(w)) return area;
    if (auto* frame = qobject_cast<QMainWindow*>(w)) return qobject_cast<QMdiArea*>(frame->centralWidget());
  }
  return nullptr;
}

// Whichever window is closed carries WA_DeleteOnClose: the composer when it stands alone, the
// subwindow around it in the area. The pointer returned is therefore good only until that window
// closes.
MessageComposer* Show(MessageComposer* composer, QWidget* near) {
  QMdiArea* area = FrameAreaOf(near);
  if (!area) {
    composer->setAttribute(Qt::WA_DeleteOnClose);
    composer->resize(composer->sizeHint());
    composer->show();
    composer->activateWindow();
  } else {
    // The area sizes the new child from its size hint, within the area.
    QMdiSubWindow* sub = area->addSubWindow(composer);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    area->setActiveSubWindow(sub);
  }
  // The composer passes the focus on to the proxy that FocusFirstEmpty has set.
  composer->setFocus();
  return composer;
}

}  // namespace

// One record for the whole process, made on first use and returned by reference so that its links
// can be filled in from outside.
ComposerLinksRecord& ComposerLinks() {
  static ComposerLinksRecord links;
  return links;
}

bool SubmitComposedMail(const OutgoingMail& mail, MailStore& store, SendProgress* progress) {
  return SubmitMail(
      mail, store,
      [](bool on) {
        if (on) ShowBusy("Mailing article", false);
        else EndBusy();
      },
      progress);
}

bool PostComposedArticle(NntpSession& session, const std::vector<std::string>& bodyLines,
                         const PostHeader& header, const std::string& attachmentPath, MailStore* store,
                         const NewsActionHooks& hooks) {
  return SendComposedArticle(session, bodyLines, header, attachmentPath, store, hooks);
}

QString MessageComposer::CaptionFor(PostKind kind) {
  return kind == PostKind::FollowUp ? "Post followup" : "Post Article";
}

// A bounce has the same caption from every origin; new mail and replies share the default case.
QString MessageComposer::CaptionFor(MailKind kind, ComposerOrigin origin) {
  const bool mailWindow = origin == ComposerOrigin::MailWindow;
  switch (kind) {
    case MailKind::Forward: return mailWindow ? "Forward article" : "Mail Article";
    case MailKind::Bounce: return "Bounce article";
    default: return mailWindow ? "Mail article" : "Mail Article";
  }
}

MessageComposer::MessageComposer(MailKind kind, const ArticleText* source, ComposerOrigin origin,
                                 QWidget* parent)
    : QWidget(parent), variant_(Variant::Mail), mailKind_(kind), origin_(origin) {
  Build(kMailLabels, 3);
  // Only the two address fields complete names; Subject stays plain.
  for (int id : {kToId, kCcId}) new AddressCompleter(Field(id), [] () -> AddressBook& { return SharedAddressBook(); });
  const MailComposerFields f = MailComposerStart(kind, source, Settings.lastForward);
  const std::string* values[] = {&f.to, &f.subject, &f.cc};
  for (int i = 0; i < 3; ++i) fields_[i]->setText(TextFromBytes(*values[i]));
  body_->InsertAtCaret(f.body);
  // Kept for SendAsMail, which puts it into fromText when the message is a bounce.
  if (kind == MailKind::Bounce && source) bounceFrom_ = source->from;
  FocusFirstEmpty();
  // The store is passed as a function, so Store() is consulted at the time of the call and not
  // fixed here.
  drafts_ = new DraftSaver(this, [this]() -> MailStore& { return Store(); });
}

MessageComposer::MessageComposer(PostKind kind, const ArticleText* source, std::string_view currentGroup,
                                 QWidget* parent)
    : QWidget(parent), variant_(Variant::Post), postKind_(kind) {
  Build(kPostLabels, 5);
  const PostComposerFields f = PostComposerStart(kind, source, currentGroup);
  const std::string* values[] = {&f.newsgroups, &f.subject, &f.keywords, &f.summary, &f.distribution};
  for (int i = 0; i < 5; ++i) fields_[i]->setText(TextFromBytes(*values[i]));
  body_->InsertAtCaret(f.body);
  // Read from the article now, because the source pointer is not kept; SendAsPost puts the result
  // into the header.
  if (kind == PostKind::FollowUp && source) followReferences_ = FollowUpReferences(*source);
  FocusFirstEmpty();
  drafts_ = new DraftSaver(this, [this]() -> MailStore& { return Store(); });
}

MessageComposer::~MessageComposer() = default;

// Replaces what the constructor filled in with an already written message. The kind has to be
// right beforehand, since it is not changed here.
void MessageComposer::TakeMessage(const OutgoingMail& mail, const std::vector<std::string>& bodyLines) {
  const std::string* values[] = {&mail.to, &mail.subject, &mail.cc};
  for (int i = 0; i < 3 && i < fields_.size(); ++i) fields_[i]->setText(TextFromBytes(*values[i]));
  std::string text;
  for (const std::string& line : bodyLines) text += line + "\n";
  // The loop ends every line, the last one included; dropping that end turns "a", "b" into "a\nb"
  // without an empty line behind it.
  if (!text.empty()) text.pop_back();
  body_->clear();
  body_->InsertAtCaret(text);
  // InsertAtCaret leaves the caret behind the text, while a message taken up again is shown from
  // its top.
  body_->moveCursor(QTextCursor::Start);
  attachments_.clear();
  // Put in directly and not through AddAttachment, so a message with several files keeps them all
  // whatever MultipleAttachments says at the moment.
  if (!mail.attachmentPath.empty()) attachments_.push_back(mail.attachmentPath);
  attachments_.insert(attachments_.end(), mail.moreAttachments.begin(), mail.moreAttachments.end());
  if (mail.bounce) bounceFrom_ = mail.fromText;
  ShowAttachment();
  FocusFirstEmpty();
}

// Creates the child widgets and connects them. The variant, kind and origin must already be set,
// as the caption depends on them, and the fields must exist before either constructor fills them.
void MessageComposer::Build(const char* const* labels, int fieldCount) {
  setWindowTitle(variant_ == Variant::Post ? CaptionFor(postKind_) : CaptionFor(mailKind_, origin_));
  setAccessibleName(windowTitle());
  charHeight_ = std::max(1, QFontMetrics(QApplication::font()).height());

  status_ = new QLabel(this);
  status_->setObjectName("statusLine");
  status_->setAccessibleName("Status line");
  status_->setFrameShape(QFrame::Box);
  status_->setTextFormat(Qt::PlainText);
  position_ = new QLabel(this);
  position_->setObjectName("positionBox");
  position_->setAccessibleName("Position");
  position_->setFrameShape(QFrame::Box);
  position_->setAlignment(Qt::AlignCenter);

  for (int i = 0; i < fieldCount; ++i) {
    auto* label = new QLabel(QString::fromLatin1(labels[i]), this);
    auto* field = new QLineEdit(this);
    field->setObjectName(QString("field%1").arg(kFirstFieldId + i));
    field->setAccessibleName(QString::fromLatin1(labels[i]));
    // The limit holds for setText as well, so longer start values are cut to it.
    field->setMaxLength(kFieldLength);
    label->setBuddy(field);
    labels_.push_back(label);
    fields_.push_back(field);
  }
  attachmentModel_ = new QStringListModel(this);
  attachmentList_ = new QListView(this);
  attachmentList_->setObjectName("attachments");
  attachmentList_->setAccessibleName("Attachments");
  attachmentList_->setModel(attachmentModel_);
  attachmentList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  attachmentList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Brings the list's Delete key to eventFilter.
  attachmentList_->installEventFilter(this);
  attachmentList_->hide();
  body_ = new BodyEditor(this);
  body_->setObjectName("body");
  body_->setFont(ViewerDrawFont());  // the body is drawn as the viewers are
  // Without an open dictionary the editor gets no checker, and its context menu stays the standard
  // one.
  if (SpellChecker& spell = SharedSpellChecker(); spell.IsOpen()) body_->SetSpellChecker(&spell);
  for (const ButtonDef& def : kButtons) {
    auto* button = new QPushButton(QString::fromLatin1(def.text), this);
    button->setObjectName(QString("button%1").arg(def.id));
    QString name = QString::fromLatin1(def.text);
    button->setAccessibleName(name.remove('&'));
    // Keeps Enter from pressing a button that was never meant.
    button->setAutoDefault(false);
    const int id = def.id;
    connect(button, &QPushButton::clicked, this, [this, id] {
      switch (id) {
        case kSendId: Send(); break;
        case kDiscardId: Discard(); break;
        case kInsertId: Insert(); break;
        default: Attach(); break;
      }
    });
    buttons_.push_back(button);
  }
  // Alt+S sends, Alt+A attaches...: the buttons' letters come before the
  // frame's menus while the composer has the focus.
  QList<QAbstractButton*> mnemonicButtons;
  for (QPushButton* b : buttons_) mnemonicButtons.push_back(b);
  new LocalMnemonics(this, mnemonicButtons);
  // Tab moves through the fields, then into the body (where it inserts tabs).
  for (int i = 0; i + 1 < fields_.size(); ++i) setTabOrder(fields_[i], fields_[i + 1]);
  setTabOrder(fields_.back(), attachmentList_);
  setTabOrder(attachmentList_, body_);
  // Files dropped anywhere on the window, the body included, are attached.
  setAcceptDrops(true);
  // Drags over a scroll area arrive at its viewport, and a child that accepts drops gets them
  // before this window does. The filters let eventFilter see them first.
  body_->viewport()->installEventFilter(this);
  attachmentList_->viewport()->installEventFilter(this);
  for (QLineEdit* field : fields_) field->installEventFilter(this);

  // A guarded pointer, so a status text that comes after the label is gone is dropped.
  QPointer<QLabel> line = status_;
  AddStatusLine(this, [line](const QString& text) {
    if (line) line->setText(text);
  });

  // Room for 80 columns of the body and about twenty lines.
  const QFontMetrics body(body_->font());
  // The same row and button heights as in LayOut, so the preferred size matches what is laid out.
  // With a character height of 16 a row is 24, and three fields put the body at 16 + 2 + 4 * 24 +
  // 1 = 115.
  const int row = charHeight_ * 3 / 2;
  const int buttonHeight = charHeight_ + 4;
  const int width = std::max(400, body.horizontalAdvance(QString(82, 'n')) +
                                      body_->verticalScrollBar()->sizeHint().width() + 8);
  const int height = std::max(300, charHeight_ + 2 + (fieldCount + 1) * row + 1 + 20 * body.lineSpacing() +
                                       buttonHeight + 8);
  preferredSize_ = QSize(width, height);
  resize(preferredSize_);
}

// The id is turned into an index and checked, so an id beyond the fields of this variant gives
// null.
QLineEdit* MessageComposer::Field(int id) const {
  const int i = id - kFirstFieldId;
  return i >= 0 && i < fields_.size() ? fields_[i] : nullptr;
}

QPushButton* MessageComposer::Button(int id) const {
  for (int i = 0; i < 4; ++i)
    if (kButtons[i].id == id) return buttons_[i];
  return nullptr;
}

void MessageComposer::FocusFirstEmpty() {
  // A forward or a bounce is about its address; otherwise the first of the
  // two leading fields still empty, else the body.
  QWidget* first = body_;
  const bool address = variant_ == Variant::Mail &&
                       (mailKind_ == MailKind::Forward || mailKind_ == MailKind::Bounce);
  if (address || fields_[0]->text().isEmpty()) first = fields_[0];
  else if (fields_[1]->text().isEmpty()) first = fields_[1];
  // Only names the target; the focus itself moves when Show calls setFocus on the composer.
  setFocusProxy(first);
}

void MessageComposer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

// Places all children by hand from the window size and charHeight_. It also reads attachments_, so
// it has to run after a change to them and not only on a resize.
void MessageComposer::LayOut() {
  const int W = width(), H = height();
  const int h = charHeight_;
  // The pane frame: status line and position box on top, the button grid below.
  const int buttonWidth = 4 * (h + 4), buttonHeight = h + 4;
  const int count = static_cast<int>(buttons_.size());
  // At least one button stands in a row, however narrow the window. With a character height of 16
  // a button is 80 wide: a width of 250 gives 3 per row and (4 + 3 - 1) / 3 = 2 rows.
  const int perRow = std::clamp(W / buttonWidth, 1, count);
  const int rows = (count + perRow - 1) / perRow;
  // Starting at -1 pushes the outer frame lines off the window, and the status line reaches one
  // pixel into the position box so that the two share a border.
  status_->setGeometry(-1, -1, W - buttonWidth + 2, h + 4);
  position_->setGeometry(W - buttonWidth, -1, buttonWidth + 1, h + 4);
  for (int i = 0; i < count; ++i)
    buttons_[i]->setGeometry((i % perRow) * buttonWidth, H - rows * buttonHeight + (i / perRow) * buttonHeight,
                             buttonWidth, buttonHeight);
  // The fields under the status line, the body one row below them.
  const int statusHeight = h + 2;
  const int row = h * 3 / 2;
  const int indent = row / 2;
  for (int i = 0; i < fields_.size(); ++i) {
    const int y = statusHeight + 1 + i * row;
    labels_[i]->setGeometry(indent, y, kLabelWidth, row);
    fields_[i]->setGeometry(kLabelWidth + indent, y, std::max(1, W - indent - (kLabelWidth + indent)), row);
  }
  // One row more than there are fields, which leaves a gap above the body.
  int bodyTop = statusHeight + (static_cast<int>(fields_.size()) + 1) * row + 1;
  // The attachments under the fields, up to three lines high, the body below.
  if (!attachments_.empty()) {
    const int lines = std::min<int>(3, static_cast<int>(attachments_.size()));
    const int listHeight = lines * (h + 4) + 6;
    // The list moves up by half of the spare row while the body moves down by the full list
    // height, so half a row stays free on either side. Two files at a character height of 16 make
    // it 2 * 20 + 6 = 46 high.
    attachmentList_->setGeometry(indent, bodyTop - row / 2, std::max(1, W - 2 * indent), listHeight);
    bodyTop += listHeight;
  }
  // In a very low window the difference can turn negative; the body then keeps a height of 1.
  body_->setGeometry(0, bodyTop, W, std::max(1, H - rows * buttonHeight - bodyTop));
}

// Returns a reference in both cases, hence the static empty string. The reference to a real path
// ends with the next change of attachments_.
const std::string& MessageComposer::Attachment() const {
  static const std::string none;
  return attachments_.empty() ? none : attachments_.front();
}

// Posts are limited to one file, as SendAsPost hands over only Attachment().
bool MessageComposer::MultipleAttachments() const {
  return variant_ == Variant::Mail && Settings.mimeAttach == 1;
}

// Rewrites the status line, the list and the layout from attachments_. Row i of the list is
// attachments_[i], which RemoveAttachment depends on.
void MessageComposer::ShowAttachment() {
  QString text;
  if (attachments_.size() == 1) text = "Attachment: " + QString::fromStdString(attachments_.front());
  else if (!attachments_.empty()) text = QString("Attachments: %1").arg(attachments_.size());
  status_->setText(text);
  // The list: each file's name and size, its whole path as the tip.
  QStringList lines;
  for (const std::string& path : attachments_) {
    std::size_t slash = path.find_last_of('/');
    struct stat st {};
    // A file that has vanished stays in the list with a remark instead of a size; SendAsMail is
    // what stops the sending.
    const std::string size = ::stat(path.c_str(), &st) == 0 ? AttachmentSizeText(static_cast<std::size_t>(st.st_size))
                                                            : std::string("cannot be read");
    lines << QString::fromStdString(path.substr(slash == std::string::npos ? 0 : slash + 1) + " (" + size + ")");
  }
  attachmentModel_->setStringList(lines);
  for (int i = 0; i < lines.size(); ++i)
    attachmentModel_->setData(attachmentModel_->index(i), QString::fromStdString(attachments_[static_cast<std::size_t>(i)]),
                              Qt::ToolTipRole);
  attachmentList_->setVisible(!attachments_.empty());
  LayOut();
}

void MessageComposer::AddAttachment(const std::string& path) {
  if (path.empty()) return;
  // Where only one file is allowed, the new one takes the place of the old.
  if (!MultipleAttachments()) attachments_.clear();
  // The same path is attached only once; the comparison is of the exact text.
  if (std::find(attachments_.begin(), attachments_.end(), path) == attachments_.end()) attachments_.push_back(path);
  ShowAttachment();
}

// Takes the selected rows, failing that the current row, and failing that the only attachment.
// With several files and neither a selection nor a current row nothing is removed.
void MessageComposer::RemoveAttachment() {
  std::vector<int> rows;
  for (const QModelIndex& index : attachmentList_->selectionModel()->selectedRows()) rows.push_back(index.row());
  if (rows.empty() && attachmentList_->currentIndex().isValid()) rows.push_back(attachmentList_->currentIndex().row());
  if (rows.empty() && attachments_.size() == 1) rows.push_back(0);
  // Sorted from the highest down, so an erase does not shift the rows still to come: for rows 0
  // and 2, row 2 goes first and row 0 is still the right one.
  std::sort(rows.rbegin(), rows.rend());
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(attachments_.size())) attachments_.erase(attachments_.begin() + row);
  ShowAttachment();
  // The list is hidden now and cannot keep the focus.
  if (attachments_.empty()) body_->setFocus();
}

// Tells whether the data holds at least one regular local file, and attaches those files only when
// `take` is set. Drag events ask with false, since they can come many times before the drop.
bool MessageComposer::DropFiles(const QMimeData* data, bool take) {
  if (!data || !data->hasUrls()) return false;
  std::vector<std::string> files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    struct stat st {};
    // Folders, devices and paths that cannot be looked up are passed over without spoiling the
    // rest of the drop.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  if (files.empty()) return false;
  if (take)
    for (const std::string& path : files) AddAttachment(path);
  return true;
}

void MessageComposer::dragEnterEvent(QDragEnterEvent* event) {
  if (DropFiles(event->mimeData(), false)) event->acceptProposedAction();
  else QWidget::dragEnterEvent(event);
}

void MessageComposer::dropEvent(QDropEvent* event) {
  if (DropFiles(event->mimeData(), true)) event->acceptProposedAction();
  else QWidget::dropEvent(event);
}

bool MessageComposer::eventFilter(QObject* watched, QEvent* event) {
  // Delete is consumed here, so the list view does not see it.
  if (watched == attachmentList_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    RemoveAttachment();
    return true;
  }
  // Files dragged onto the body or a field are attached, not inserted as
  // their names.
  const bool dropTarget = (body_ && watched == body_->viewport()) || watched == attachmentList_->viewport() ||
                          fields_.contains(qobject_cast<QLineEdit*>(watched));
  if (dropTarget && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                                       event->type() == QEvent::Drop)) {
    // The drag enter and drag move events derive from QDropEvent, so one cast serves all three
    // types.
    auto* drop = static_cast<QDropEvent*>(event);
    if (DropFiles(drop->mimeData(), event->type() == QEvent::Drop)) {
      drop->acceptProposedAction();
      return true;
    }
  }
  // Drags without files, such as selected text, go on to the widget's own handling.
  return QWidget::eventFilter(watched, event);
}

const char* MessageComposer::BoxCaption() const {
  return variant_ == Variant::Mail ? "Mail Article" : "Post Article";
}

std::string MessageComposer::FieldBytes(int id) const {
  QLineEdit* field = Field(id);
  return field ? BytesFromText(field->text()) : std::string();
}

void MessageComposer::Insert() {
  std::string file;  // the dialog starts from "insert-path"
  if (!ChooseFile(file, Settings.insertPath, kTextFiles, true)) return;
  // In the two failing cases the lines read so far remain in the body; only the message differs.
  switch (body_->InsertFile(file)) {
    case BodyEditor::InsertResult::Inserted: break;
    case BodyEditor::InsertResult::TooLarge: Notice("Load file", "file too large", Icon::Warning); break;
    case BodyEditor::InsertResult::Unreadable: Notice("Load file", "Unable to read file", Icon::Warning); break;
  }
  body_->setFocus();
}

void MessageComposer::Attach() {
  // The dialog starts from the file attached last, or from an empty name when there is none.
  std::string file = attachments_.empty() ? std::string() : attachments_.back();
  if (ChooseFile(file, Settings.attachPath, kAllFiles, true)) AddAttachment(file);
  // Runs after a cancelled dialog too, and so looks up the file sizes afresh.
  ShowAttachment();
}

void MessageComposer::Discard() {
  if (MayClose()) CloseWindow();
}

// Asks at most until the first Yes. Discard calls this and then closes, which brings closeEvent
// here again; done_ answers that second call without another question. The draft is removed only
// with a Yes, while No and Cancel leave everything as it was.
bool MessageComposer::MayClose() {
  if (done_) return true;
  const char* text = variant_ == Variant::Mail ? "Do you wish to discard this electronic mail"
                                               : "Do you wish to discard this posting";
  if (Ask(BoxCaption(), text, Buttons::YesNoCancel, Icon::Question) == Answer::Yes) {
    done_ = true;
    drafts_->Remove();
  }
  return done_;
}

void MessageComposer::closeEvent(QCloseEvent* event) {
  // Events can be handled while a message is being sent, and Send still uses this window
  // afterwards, so a close is refused until it is finished.
  if (sending_ || !MayClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

void MessageComposer::CloseWindow() {
  // In the MDI area the subwindow is the one deleted on close, and it takes the composer with it.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
  else close();
}

// True means the command is dealt with, be it carried out or swallowed because it is greyed here.
bool MessageComposer::HandleCommand(int command) {
  switch (command) {
    case kCmdAttachFile: Attach(); return true;
    case kCmdRemoveAttachment: RemoveAttachment(); return true;
    default: break;
  }
  // A greyed command reaching the composer (by its key) does nothing.
  return GreyedInComposer(command);
}

bool MessageComposer::CommandGreyed(int command) const {
  // Depends on the current attachments, unlike the other commands, which GreyedInComposer decides
  // by number alone.
  if (command == kCmdRemoveAttachment) return attachments_.empty();
  return GreyedInComposer(command);
}

// Prefers the linked store. Without one, a store of its own is made over MailDir and its folders
// loaded on every call; that replaces the previous one, so a reference must not be kept past the
// next call.
MailStore& MessageComposer::Store() {
  if (ComposerLinks().mailStore)
    if (MailStore* store = ComposerLinks().mailStore()) return *store;
  ownStore_ = std::make_unique<MailStore>(MailDir);
  ownStore_->LoadFolders();
  return *ownStore_;
}

bool MessageComposer::Send() {
  // A second call during an attempt, or after a successful one, starts nothing and reports only
  // whether the message is already out.
  if (sending_ || done_) return done_;
  sending_ = true;
  const bool sent = variant_ == Variant::Mail ? SendAsMail() : SendAsPost();
  // Cleared before CloseWindow, as closeEvent would otherwise refuse the close.
  sending_ = false;
  if (sent) {
    // Set before closing, so that MayClose does not ask about discarding a message that has been
    // sent.
    done_ = true;
    drafts_->Remove();
    if (afterSend_) afterSend_();
    CloseWindow();
  } else {
    ShowAttachment();  // the status line showed the progress of the attempt
  }
  return sent;
}

// Checks the attachments, writes the body to a file, fills in the mail record and submits it. Each
// failure returns false, which keeps the window open with its contents.
bool MessageComposer::SendAsMail() {
  for (const std::string& file : attachments_) {
    // Chosen when it existed; it may have gone since. Queued, it would wait
    // for ever; sent, it would fail after the connect. Nothing goes out
    // while one of the files cannot be read.
    UuEncoder probe;
    if (!probe.OpenAttachment(file)) {
      Notice("Mail Article", "Unable to open the attachment " + file + ".", Icon::Warning);
      return false;
    }
  }
  OutgoingMail mail;
  // The name is joined on directly, so MailDir has to end with its separator.
  mail.bodyPath = MailDir + "post.msg";
  if (!WriteBodyFile(mail.bodyPath, body_->Lines())) {
    Notice("Mail Article", "Unable to save mail to temporary file.", Icon::Warning);
    return false;
  }
  const MailKind kind = mailKind_;
  mail.to = FieldBytes(kToId);
  mail.subject = FieldBytes(kMailSubjectId);
  mail.cc = FieldBytes(kCcId);
  // Remembered before the attempt, so the address is kept even if sending fails;
  // RememberRecipients below runs only after success.
  if (kind == MailKind::Forward || kind == MailKind::Bounce) RememberLastForward(mail.to);
  mail.fromText = kind == MailKind::Bounce ? bounceFrom_ : std::string();
  mail.attachmentPath = Attachment();
  // The first file travels in attachmentPath and the others here: a, b, c become a and {b, c}.
  // TakeMessage puts them together again.
  if (attachments_.size() > 1) mail.moreAttachments.assign(attachments_.begin() + 1, attachments_.end());
  // Forwards and bounces go out without a signature. OpenWrittenMail reads this flag and the next
  // one to find the kind again.
  mail.addSignature = kind == MailKind::New || kind == MailKind::Reply;
  mail.bounce = kind == MailKind::Bounce;
  // Made for the first attempt and kept with the window, so a retry hands over the same record.
  if (!sendProgress_) sendProgress_ = std::make_unique<SendProgress>();
  if (!SubmitComposedMail(mail, Store(), sendProgress_.get())) return false;
  RememberRecipients(mail.to, mail.cc);
  return true;
}

bool MessageComposer::SendAsPost() {
  // Both the link and the session it returns may be missing; either way the post ends with a
  // notice before anything is collected.
  NntpSession* session = ComposerLinks().newsSession ? ComposerLinks().newsSession() : nullptr;
  if (!session) {
    Notice("Post Article", "Posting failed - no news server connection", Icon::Warning);
    return false;
  }
  PostHeader header;
  header.newsgroups = FieldBytes(kNewsgroupsId);
  header.subject = FieldBytes(kPostSubjectId);
  header.keywords = FieldBytes(kKeywordsId);
  header.summary = FieldBytes(kSummaryId);
  header.distribution = FieldBytes(kDistributionId);
  header.references = postKind_ == PostKind::FollowUp ? followReferences_ : std::string();
  NewsActionHooks hooks;
  if (ComposerLinks().newsHooks) hooks = ComposerLinks().newsHooks();
  // A busy hook supplied through the links is left alone. The substitute runs the work between
  // ShowBusy and EndBusy, so the work is finished when it returns.
  if (!hooks.busy)
    hooks.busy = [](std::string_view text, bool cancellable, const std::function<void()>& work) {
      ShowBusy(text, cancellable);
      work();
      EndBusy();
    };
  return PostComposedArticle(*session, body_->Lines(), header, Attachment(), &Store(), hooks);
}

MessageComposer* OpenMailComposer(QWidget* near, MailKind kind, const ArticleText* source,
                                  ComposerOrigin origin) {
  return Show(new MessageComposer(kind, source, origin), near);
}

MessageComposer* OpenPostComposer(QWidget* near, PostKind kind, const ArticleText* source,
                                  std::string_view currentGroup) {
  return Show(new MessageComposer(kind, source, currentGroup), near);
}

MessageComposer* OpenReplyToAll(QWidget* near, const ArticleText& source, ComposerOrigin origin) {
  auto* composer = new MessageComposer(MailKind::Reply, &source, origin);
  // Read back from the field the constructor filled, so the Cc list is worked out against the
  // address that is really shown in To.
  const std::string to = BytesFromText(composer->Field(MessageComposer::kToId)->text());
  composer->Field(MessageComposer::kCcId)->setText(TextFromBytes(ReplyAllCc(source, to)));
  return Show(composer, near);
}

MessageComposer* OpenWrittenMail(QWidget* near, const OutgoingMail& mail, const std::vector<std::string>& bodyLines) {
  // Finds a kind that makes SendAsMail set the same flags again. A written reply carries the
  // signature flag and comes back as New, which also signs; mail with neither flag becomes a
  // Forward, which does not.
  const MailKind kind = mail.bounce ? MailKind::Bounce : mail.addSignature ? MailKind::New : MailKind::Forward;
  auto* composer = new MessageComposer(kind, nullptr, ComposerOrigin::MailWindow);
  composer->TakeMessage(mail, bodyLines);
  return Show(composer, near);
}
