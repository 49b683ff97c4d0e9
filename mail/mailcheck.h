// The timed new-mail check ("check-mail" minutes): when it may run, the
// fetch it makes (the fetch command's engine path, without its boxes), the
// messages it brought, and the desktop notice that names them. Also the
// unread counts the mail folder list shows beside each folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/pop3.h"

class MailStore;

// A notice in the desktop's notification service: the service reads the
// body as markup, so every text in it is escaped.
struct DesktopNotice {
  std::string summary;
  std::string body;
};

struct NewMail {
  std::string from;     // the sender's display name, as the item list shows it
  std::string subject;
};

// The most senders one notice names.
inline constexpr std::size_t kNoticeSenders = 3;

// "&", "<" and ">" as entities.
std::string EscapeMarkup(std::string_view text);
// One message: summary "New mail from SENDER", body its subject. Several:
// "N new messages", the body a line "SENDER: SUBJECT" for each of the first
// kNoticeSenders and "and M more" after them. The texts are made valid
// UTF-8 without control characters, cut to 80 columns, then escaped.
DesktopNotice NewMailNotice(const std::vector<NewMail>& mail);

// Whether the timer's check runs now: "check-mail" set, a POP3 host, user
// and password known (a timer never asks for one), a deleting fetch (in
// read-only mode the same messages would be stored again at every check),
// no network operation under way, no busy window and no modal dialog
// (`modalOpen`, from the window).
bool MayCheckMail(bool modalOpen);

struct MailCheckResult {
  FetchResult fetch;
  std::vector<NewMail> arrived;  // in the order they were stored
};
// The timed check's fetch into "Incoming Mail" (created when missing):
// FetchMail with the settings' password, and the messages it appended.
MailCheckResult CheckMail(MailStore& store);

// The live items of a folder file not yet read (status N, or none).
int UnreadCount(const std::string& folderPath);
// The number the folder list shows for `unread` messages ("" for none).
std::string UnreadSideText(int unread);
// The messages of a folder file from offset `from` on (those appended after
// it had that length), live ones only.
std::vector<NewMail> ItemsFrom(const std::string& folderPath, std::int64_t from);
