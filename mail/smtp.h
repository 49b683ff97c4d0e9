// Sending mail over SMTP ("smtp-host"), and the outgoing queue of messages
// written while the network layer is not in use ("outq" in the mail
// directory, a ".ctl" control file and a ".bdy" body per message).
#pragma once

#include <functional>
#include <string>
#include <string_view>

class MailStore;

// One message to send; also the contents of a queue control file.
struct OutgoingMail {
  std::string fromText;        // empty: the configured sender; a bounce: the bounced From
  std::string to;              // addresses separated by commas
  std::string subject;
  std::string cc;
  std::string bodyPath;        // a text file of body lines
  std::string attachmentPath;  // empty for none
  bool addSignature = false;   // new messages and replies
  bool bounce = false;         // the body holds the whole message with its header
};

// Delivers one message. True once the server accepted its end of data (and
// of every attachment part); a copy of what was sent then goes to
// "Outgoing Mail" (a failed copy is reported but does not make the delivery
// fail: the server has the message). A failed delivery shows "Mail failed to
// be transmitted." captioned "Mail Article".
bool SendMail(const OutgoingMail& mail, MailStore& store);

// Stores the message in the queue: the body first, then the control file,
// each written to a temporary and renamed, so the queue never holds half an
// entry. True when both files are complete.
bool QueueMail(const OutgoingMail& mail);

// send false: the number of queued messages. send true: delivers them in
// queue order, stopping at the first failure; the number delivered (and
// removed from the queue).
int SendQueued(bool send, MailStore& store);

// The composer's Send: delivers at once while the network layer is in use
// (calling busy(true) / busy(false) around it), else queues. True when the
// message was sent or queued.
bool SubmitMail(const OutgoingMail& mail, MailStore& store, const std::function<void(bool)>& busy = {});

// The engine side of the queue command: asks "There is one queued mail
// message.  Send it?" (or "There are N ..."), takes one use of the network
// layer while sending, shows "N queued message(s) sent.". Returns the number
// sent.
int RunQueueCommand(MailStore& store, const std::function<void(bool)>& busy = {});

// The queue directory: MailDir + "outq/".
std::string QueueDirectory();
