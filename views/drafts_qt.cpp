/*
 * Keeps a composer's text in step with a stored draft item, and brings such items back into
 * composers later. An edit runs Changed, which starts a single-shot timer; its timeout runs
 * SaveNow, which turns the composer into a Draft with Current and hands it to the keeper. Take
 * goes the other way and makes the keeper go on with the existing item. The flags changed_ and
 * finished_ decide whether a save happens at all, and Remove sets the second for good.
 * OfferLeftDrafts opens the right composer for each stored kind and calls Take on it.
 */
#include "views/drafts_qt.h"

#include <QLineEdit>
#include <QTextCursor>

#include "base/prompts.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/displaytext_qt.h"

namespace {

// Both variant and kind are needed for a match, as the two kind enums are stored as plain ints and
// their values may coincide.
struct KindName {
  MessageComposer::Variant variant;
  int kind;
  const char* name;
};
// Read in both directions: Current writes the name into the draft and OfferLeftDrafts looks it up
// again. Changing a name here means that drafts saved under the old one are no longer opened.
const KindName kKindNames[] = {
    {MessageComposer::Variant::Mail, static_cast<int>(MailKind::New), "mail-new"},
    {MessageComposer::Variant::Mail, static_cast<int>(MailKind::Reply), "mail-reply"},
    {MessageComposer::Variant::Mail, static_cast<int>(MailKind::Forward), "mail-forward"},
    {MessageComposer::Variant::Mail, static_cast<int>(MailKind::Bounce), "mail-bounce"},
    {MessageComposer::Variant::Post, static_cast<int>(PostKind::NewArticle), "post-new"},
    {MessageComposer::Variant::Post, static_cast<int>(PostKind::FollowUp), "post-followup"},
};

}  // namespace

std::function<void(std::string_view title)>& DraftFolderAdded() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

DraftSaver::DraftSaver(MessageComposer* composer, std::function<MailStore&()> store)
    : QObject(composer), composer_(composer), store_(std::move(store)) {
  timer_.setSingleShot(true);
  timer_.setInterval(kDraftSaveMilliseconds);
  connect(&timer_, &QTimer::timeout, this, [this] { SaveNow(); });
  // Field ids must follow each other without a gap, because the loop ends at the first id that has
  // no field.
  for (int id = MessageComposer::kFirstFieldId; QLineEdit* field = composer_->Field(id); ++id)
    connect(field, &QLineEdit::textChanged, this, [this] { Changed(); });
  connect(composer_->Body(), &QPlainTextEdit::textChanged, this, [this] { Changed(); });
}

void DraftSaver::Changed() {
  if (finished_ || Settings.drafts == 0) return;
  changed_ = true;
  // A running timer is not restarted, so steady typing cannot put the save off; the delay counts
  // from the first change.
  if (!timer_.isActive()) timer_.start();
}

Draft DraftSaver::Current() const {
  Draft draft;
  const int kind = composer_->GetVariant() == MessageComposer::Variant::Mail
                       ? static_cast<int>(composer_->GetMailKind())
                       : static_cast<int>(composer_->GetPostKind());
  for (const KindName& k : kKindNames)
    if (k.variant == composer_->GetVariant() && k.kind == kind) draft.kind = k.name;
  for (int id = MessageComposer::kFirstFieldId; QLineEdit* field = composer_->Field(id); ++id)
    draft.fields.emplace_back(BytesFromText(field->accessibleName()), BytesFromText(field->text()));
  draft.attachments = composer_->Attachments();
  draft.references = composer_->followReferences_;
  draft.bounceFrom = composer_->bounceFrom_;
  draft.body = composer_->Body()->Lines();
  return draft;
}

void DraftSaver::Take(const LeftDraft& left) {
  const Draft& draft = left.draft;
  for (int id = MessageComposer::kFirstFieldId; QLineEdit* field = composer_->Field(id); ++id)
    field->setText(TextFromBytes(draft.Field(BytesFromText(field->accessibleName()))));
  std::string text;
  for (const std::string& line : draft.body) text += line + "\n";
  // Takes off the newline after the last line: "a" and "b" are joined to "a\nb\n" and must go in
  // as "a\nb", or each reopening would add an empty line.
  if (!text.empty()) text.pop_back();
  BodyEditor* body = composer_->Body();
  body->clear();
  body->InsertAtCaret(text);
  body->moveCursor(QTextCursor::Start);
  composer_->attachments_ = draft.attachments;
  if (!composer_->MultipleAttachments() && composer_->attachments_.size() > 1) composer_->attachments_.resize(1);
  composer_->followReferences_ = draft.references;
  composer_->bounceFrom_ = draft.bounceFrom;
  composer_->ShowAttachment();
  composer_->FocusFirstEmpty();
  keeper_.Adopt(left.place, left.owner);
  // What was taken is what the item holds.
  timer_.stop();
  // Filling the fields and the body above ran Changed, so its effect is undone last.
  changed_ = false;
}

bool DraftSaver::SaveNow() {
  timer_.stop();
  if (!changed_ || finished_ || Settings.drafts == 0) return false;
  MailStore& store = store_();
  // Has to be asked before Save, which may create the folder; afterwards a new folder could not be
  // told from an old one.
  const bool hadFolder = store.FindFolder(kDraftsTitle) >= 0;
  if (!keeper_.Save(store, Current())) return false;  // tried again after the next change
  changed_ = false;
  if (!hadFolder && DraftFolderAdded()) DraftFolderAdded()(kDraftsTitle);
  return true;
}

void DraftSaver::Remove() {
  finished_ = true;
  timer_.stop();
  // With an empty place there is no item to delete, and the store is not even asked for.
  if (keeper_.Place().Empty()) return;
  keeper_.Remove(store_());
}

int OfferLeftDrafts(QWidget* near) {
  if (Settings.drafts == 0) return 0;
  MailStore store;
  store.LoadFolders();
  std::vector<LeftDraft> left = LeftDrafts(store);
  if (left.empty()) return 0;
  if (Ask("Drafts", "Open the drafts left from the last session?", Buttons::YesNo, Icon::Question) != Answer::Yes)
    return 0;
  int opened = 0;
  for (const LeftDraft& d : left) {
    const KindName* found = nullptr;
    for (const KindName& k : kKindNames)
      if (d.draft.kind == k.name) found = &k;
    // A draft of an unknown kind is passed over and stays in the store.
    if (!found) continue;
    MessageComposer* composer =
        found->variant == MessageComposer::Variant::Mail
            ? OpenMailComposer(near, static_cast<MailKind>(found->kind), nullptr, ComposerOrigin::MailWindow)
            : OpenPostComposer(near, static_cast<PostKind>(found->kind), nullptr, {});
    composer->Drafts()->Take(d);
    ++opened;
  }
  return opened;
}
