// Message-IDs for news and mail, numbered by the counter file "NEWS.ID" in
// the mail directory.
#pragma once

#include <string>

// "<" user "." counter "." time as 8 upper-case hex digits "@" site ">".
// The counter is read from MailDir + "NEWS.ID" (0 when missing), increased
// and written back; the time comes from the time server, else the
// millisecond tick count.
std::string NewMessageId();
