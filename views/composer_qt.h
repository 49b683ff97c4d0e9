// The composition windows: a child of the frame in which the user writes a
// mail message or a news article. Header fields, a body that wraps while
// the user types, a status line naming the attachment, and the buttons
// "&Send", "&Discard", "&Insert" and "&Attach". Send hands the message to
// the mail side (at once while the network is in use, else to the queue) or
// to the news side; the first contents of replies, forwards, bounces and
// follow-ups come from text/replies.h.
//
// Opening (the news and mail windows call these; `near` is any widget of
// the frame, or the frame's QMdiArea; without a frame the composer is a
// window of its own):
//   OpenMailComposer(near, MailKind::New | Reply | Forward | Bounce, source, origin)
//   OpenPostComposer(near, PostKind::NewArticle | FollowUp, source, currentGroup)
// `source` is the ArticleText the message is written from (may be null for
// a new message); it is read while the composer fills itself in and not
// kept. For a bounce the caller loads the item with full headers first.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "views/framechild_qt.h"
#include "news/actions.h"
#include "news/post.h"
#include "text/replies.h"

class BodyEditor;
class DraftSaver;
class MailStore;
class NntpSession;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStringListModel;
class QMimeData;
class QDragEnterEvent;
class QDropEvent;
struct ArticleText;
struct OutgoingMail;
struct SendProgress;

// Where a mail composer was opened from: it decides the caption.
enum class ComposerOrigin { NewsWindow, MailWindow };

// What the composers use of the news and mail windows. Each may stay empty.
struct ComposerLinksRecord {
  // The mail window's store ("Outgoing Mail", "Outgoing News", "mail.log");
  // without it each send uses a store of its own on MailDir.
  std::function<MailStore*()> mailStore;
  // The news window's session, for posting; without it a post fails.
  std::function<NntpSession*()> newsSession;
  // The news window's connect step and busy indicator; an empty busy hook
  // shows the program's busy window.
  std::function<NewsActionHooks()> newsHooks;
};
ComposerLinksRecord& ComposerLinks();

class MessageComposer : public QWidget, public CommandHandler {
  Q_OBJECT
 public:
  enum class Variant { Mail, Post };
  // Control ids: the header fields from 101 in their order (a mail's To,
  // Subject, Cc; a post's Newsgroups, Subject, Keywords, Summary,
  // Distribution), the buttons, the body.
  enum ControlId {
    kFirstFieldId = 101,
    kToId = 101, kMailSubjectId = 102, kCcId = 103,
    kNewsgroupsId = 101, kPostSubjectId = 102, kKeywordsId = 103, kSummaryId = 104, kDistributionId = 105,
    kSendId = 200, kDiscardId = 201, kAttachId = 202, kInsertId = 203, kBodyId = 204,
  };

  MessageComposer(MailKind kind, const ArticleText* source, ComposerOrigin origin, QWidget* parent = nullptr);
  MessageComposer(PostKind kind, const ArticleText* source, std::string_view currentGroup,
                  QWidget* parent = nullptr);
  ~MessageComposer() override;

  Variant GetVariant() const { return variant_; }
  // What the message is: a mail composer's kind, or a post composer's.
  MailKind GetMailKind() const { return mailKind_; }
  PostKind GetPostKind() const { return postKind_; }
  // The header field of a control id (null when the variant has none).
  QLineEdit* Field(int id) const;
  BodyEditor* Body() const { return body_; }
  QPushButton* Button(int id) const;
  QLabel* StatusLine() const { return status_; }
  // The first attached file ("" for none), and all of them in order.
  const std::string& Attachment() const;
  const std::vector<std::string>& Attachments() const { return attachments_; }
  // The list of attached files under the fields (shown while there is one).
  QListView* AttachmentList() const { return attachmentList_; }
  // Adds a file: a mail composer with "mime-attach" 1 holds any number
  // (each once), otherwise the one attachment is replaced.
  void AddAttachment(const std::string& path);
  // Removes the files selected in the list (the current one when none is).
  void RemoveAttachment();
  // Sent, or the user agreed to discard it: the window closes without asking.
  bool Done() const { return done_; }
  // The binding to the composer's draft item ("drafts").
  DraftSaver* Drafts() const { return drafts_; }

  // Takes the fields, body and attachment of a message written before (one
  // the server refused), to be changed and sent again.
  void TakeMessage(const OutgoingMail& mail, const std::vector<std::string>& bodyLines);

  // Runs once the message has been sent or queued, before the window
  // closes (the mail window marks the message answered, forwarded or bounced).
  void AfterSend(std::function<void()> step) { afterSend_ = std::move(step); }

  // The buttons.
  bool Send();
  void Discard();
  void Insert();
  void Attach();

  bool HandleCommand(int command) override;
  bool CommandGreyed(int command) const override;
  // The discard question unless done; true when the window may close.
  bool MayClose() override;

  QSize sizeHint() const override { return preferredSize_; }

  // The caption of a mail composer of a kind opened from a window, and of a post composer.
  static QString CaptionFor(MailKind kind, ComposerOrigin origin);
  static QString CaptionFor(PostKind kind);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class DraftSaver;
  void Build(const char* const* labels, int fieldCount);
  void LayOut();
  void ShowAttachment();
  bool MultipleAttachments() const;
  bool DropFiles(const QMimeData* data, bool take);
  void CloseWindow();
  void FocusFirstEmpty();
  std::string FieldBytes(int id) const;
  bool SendAsMail();
  bool SendAsPost();
  MailStore& Store();
  const char* BoxCaption() const;

  Variant variant_;
  MailKind mailKind_ = MailKind::New;
  PostKind postKind_ = PostKind::NewArticle;
  ComposerOrigin origin_ = ComposerOrigin::NewsWindow;
  QLabel* status_ = nullptr;
  QLabel* position_ = nullptr;
  QList<QLabel*> labels_;
  QList<QLineEdit*> fields_;
  BodyEditor* body_ = nullptr;
  QList<QPushButton*> buttons_;
  int charHeight_ = 16;
  QSize preferredSize_;
  std::vector<std::string> attachments_;
  QListView* attachmentList_ = nullptr;
  QStringListModel* attachmentModel_ = nullptr;
  bool done_ = false;
  bool sending_ = false;
  // Of the source, for sending: a bounce's sender, a follow-up's References.
  std::string bounceFrom_;
  std::string followReferences_;
  std::unique_ptr<MailStore> ownStore_;
  // What the server accepted of this message in an earlier Send.
  std::unique_ptr<SendProgress> sendProgress_;
  std::function<void()> afterSend_;
  DraftSaver* drafts_ = nullptr;
};

// Opens a composer as a child of the frame (see the top of this file) and
// gives it the focus.
MessageComposer* OpenMailComposer(QWidget* near, MailKind kind, const ArticleText* source,
                                  ComposerOrigin origin);
MessageComposer* OpenPostComposer(QWidget* near, PostKind kind, const ArticleText* source,
                                  std::string_view currentGroup);
// A reply to all: a reply whose Cc holds the other recipients of `source`
// (ReplyAllCc in mail/recipients.h, without the user's own address).
MessageComposer* OpenReplyToAll(QWidget* near, const ArticleText& source, ComposerOrigin origin);
// A composer on a message written before: a bounce again as a bounce, one
// without the signature as a forward, any other as a new message.
MessageComposer* OpenWrittenMail(QWidget* near, const OutgoingMail& mail, const std::vector<std::string>& bodyLines);

// The hand-overs to the engine, one each.
// `progress` is the composer's own record of what the server accepted of
// this message, so a Send after a failure does not send the text again.
bool SubmitComposedMail(const OutgoingMail& mail, MailStore& store, SendProgress* progress = nullptr);
bool PostComposedArticle(NntpSession& session, const std::vector<std::string>& bodyLines,
                         const PostHeader& header, const std::string& attachmentPath, MailStore* store,
                         const NewsActionHooks& hooks);
