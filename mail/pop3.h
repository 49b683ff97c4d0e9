// Mail retrieval from the POP3 server of "pop-host" into "Incoming Mail".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class MailStore;

struct FetchResult {
  // Empty after a failure; "You have no mail." when nothing was retrieved;
  // else retrieved + " of " + total + " articles retrieved.".
  std::string text;
  int retrieved = 0;
  int total = 0;
  // The messages left on the server and why, one line each
  // ("message 2: larger than 512 MB; it was left on the server.").
  std::vector<std::string> notes;
};

// One POP3 exchange: USER, PASS, STAT, then per message (TOP i 0 in
// read-only mode) RETR i, store, DELE i; QUIT. A message is deleted on the
// server only after it is safely in the folder. When STAT's size is over
// ServerLimits.mailMessage, LIST tells which messages are: they are left on
// the server. A message that turns out too large in the middle of its RETR
// (or has a line without end) is abandoned with its connection and left on
// the server; the others are fetched on a new connection, which repeats the
// DELEs of the old one when the mailbox is unchanged. Each message left is
// named in `notes`. "pop.tmp" is removed at the end.
FetchResult FetchMail(MailStore& store, bool readOnly, std::string_view password);
// With the password of the settings.
FetchResult FetchMail(MailStore& store, bool readOnly);

// The engine side of the fetch command: asks for a missing password
// ("POP password" / "Enter Password"), calls `busy(true)` before and
// `busy(false)` after the exchange, and shows the result ("Fetch Mail"
// boxes or the status line). After a fetch that retrieved messages,
// "Incoming Mail" is the current folder and has been scanned. False when
// the user cancelled the password prompt.
bool RunFetchCommand(MailStore& store, const std::function<void(bool)>& busy = {});
