// Sending mail over SMTP ("smtp-host"), and the outgoing queue of messages
// written while the network layer is not in use ("outq" in the mail
// directory, a ".ctl" control file and a ".bdy" body per message).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class MailStore;

// One message to send; also the contents of a queue control file.
struct OutgoingMail {
  std::string fromText;        // empty: the configured sender; a bounce: the bounced From
  std::string to;              // addresses separated by commas
  std::string subject;
  std::string cc;
  std::string bodyPath;        // a text file of body lines
  std::string attachmentPath;  // empty for none
  // Further files, sent as MIME parts after the first ("mime-attach" 1
  // only; with 0 a message carries one attachment).
  std::vector<std::string> moreAttachments;
  bool addSignature = false;   // new messages and replies
  bool bounce = false;         // the body holds the whole message with its header
};

// How far the delivery of one message has come. The text message and each
// part of an attachment sent in parts are separate messages for the server;
// a delivery that fails part-way leaves here what the server accepted, and a
// later delivery of the same message given the same record sends only the
// rest (the recipients never get the text or a part twice). The caller
// keeps the record as long as it keeps the message: the composer until it
// closes, the queue in the message's control file. A new message starts
// from a fresh record.
struct SendProgress {
  // Messages the server accepted: 0 none, 1 the text (which holds a small
  // attachment), 1 + n the text and parts 1 to n.
  int accepted = 0;
  // The body and signature lines the text was sent with, -1 until it was
  // accepted: the split of the attachment into parts follows from it.
  int bodyLines = -1;
};

// Delivers one message. True once the server accepted its end of data (and
// of every attachment part); a copy of the text as sent goes to "Outgoing
// Mail" as soon as the server has accepted the text (a failed copy is
// reported but does not make the delivery fail: the server has the
// message). A failed delivery shows "Mail failed to be transmitted."
// captioned "Mail Article", followed by what failed when a recipient, the
// attachment or a refusal of the server is to blame. Every recipient of To
// and Cc is checked before anything is sent: one that is not a mail address
// fails the delivery with its name. With `progress` the delivery resumes
// after what the server accepted before and records what it accepts now.
bool SendMail(const OutgoingMail& mail, MailStore& store, SendProgress* progress = nullptr);

// Stores the message in the queue: the body first, then the control file,
// each written to a temporary and renamed, so the queue never holds half an
// entry. Header values are kept whole. With `progress` (a message of which
// the server has accepted a part already) the entry resumes after it. True
// when both files are complete.
bool QueueMail(const OutgoingMail& mail, const SendProgress* progress = nullptr);

// send false: the number of queued messages. send true: delivers them in
// queue order and returns the number delivered (and removed from the queue).
// The run stops at the first message that fails for a reason that may pass
// (no connection, a time-out, a 4xx reply); it and all after it stay queued.
// A message the server refuses for good (a 5xx reply to its envelope or
// data), or one that cannot be sent as it stands (a recipient that is no
// address, a missing attachment or body, a damaged control file), is
// reported, moved with its body into RefusedDirectory() and the run goes on.
// What the server accepted of a message is recorded in its control file
// after each accepted part, so a later run resumes after it.
int SendQueued(bool send, MailStore& store);

// The composer's Send: delivers at once while the network layer is in use
// (calling busy(true) / busy(false) around it), else queues. True when the
// message was sent or queued. `progress` as for SendMail: a composer whose
// Send failed passes the same record again (and QueueMail takes it over
// when the message goes to the queue).
bool SubmitMail(const OutgoingMail& mail, MailStore& store, const std::function<void(bool)>& busy = {},
                SendProgress* progress = nullptr);

// The engine side of the queue command: asks "There is one queued mail
// message.  Send it?" (or "There are N ..."), takes one use of the network
// layer while sending, shows "N queued message(s) sent.". Returns the number
// sent.
int RunQueueCommand(MailStore& store, const std::function<void(bool)>& busy = {});

// The queue directory: MailDir + "outq/".
std::string QueueDirectory();
// Where refused queued messages are kept: QueueDirectory() + "refused/".
std::string RefusedDirectory();

// The queued messages the server refused for good, parked in
// RefusedDirectory() by the queue run. The mail window lists them under
// kRefusedMailTitle; each can be opened in a composer, changed and sent
// again, which takes it out of the parked set.
extern const char* const kRefusedMailTitle;  // "Refused Mail"
struct RefusedMessage {
  std::string name;   // its control file in RefusedDirectory()
  OutgoingMail mail;  // bodyPath: its body file
  std::string when;   // when it was parked: "02 Jan 2027 04:10"
};
// The parked messages in the order of their names (the order they were
// queued in); a damaged control file or one without its body is left out.
std::vector<RefusedMessage> RefusedMessages();
// The body lines of a parked message; false when they cannot be read.
bool ReadRefusedBody(const RefusedMessage& message, std::vector<std::string>& lines);
// Takes a parked message out of the set (sent or queued again, or
// deleted): the control file first, then the body. True when it is gone.
bool RemoveRefused(const std::string& name);
