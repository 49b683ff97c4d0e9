// The binding of a composer to its draft (mail/drafts.h): while "drafts" is
// 1, a change to a field or the body starts a timer, and when it runs out
// the composer's text is saved as its draft item. The composer removes the
// item when the message is sent or discarded. At start-up the frame offers
// the drafts a crash left behind (OfferLeftDrafts).
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string_view>

#include "mail/drafts.h"

class MailStore;
class MessageComposer;
class QWidget;

class DraftSaver : public QObject {
  Q_OBJECT
 public:
  // Watches `composer` (its parent) and saves into the store `store` gives.
  DraftSaver(MessageComposer* composer, std::function<MailStore&()> store);

  // The composer's text as a draft.
  Draft Current() const;
  // Fills the composer from a left draft and takes over its item.
  void Take(const LeftDraft& left);
  // Saves now when the text changed since the last save (the timer's slot).
  bool SaveNow();
  // Sent or discarded: the item goes, nothing more is saved.
  void Remove();
  bool Pending() const { return timer_.isActive(); }
  const DraftKeeper& Keeper() const { return keeper_; }

 private:
  void Changed();

  MessageComposer* composer_;
  std::function<MailStore&()> store_;
  DraftKeeper keeper_;
  QTimer timer_;
  bool changed_ = false;
  bool finished_ = false;
};

// Called when the draft folder was created (the mail window lists it).
std::function<void(std::string_view title)>& DraftFolderAdded();

// The question at start-up: with "drafts" = 1 and drafts left in the
// "Drafts" folder, "Open the drafts left from the last session?"; Yes opens
// each in a composer that goes on with its item. Returns how many opened.
int OfferLeftDrafts(QWidget* near);
