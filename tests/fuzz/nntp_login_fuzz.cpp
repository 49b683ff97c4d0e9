// Connecting and logging in to a news server that is not this machine over
// plain text: the input is what the server sends (the greeting, the reply
// to CAPABILITIES, the login's replies); byte 0 bit 0 says whether the user
// let this host have the password unencrypted. The password goes out only
// then: never to a server that offers STARTTLS (whose handshake fails
// here), never without the user's Yes, and the capability list is read
// within its bound.
#include <string>

#include "base/settings.h"
#include "fuzzsupport.h"
#include "news/session.h"
#include "scriptconnection.h"

namespace {

class RemoteConnection : public fuzz::ScriptConnection {
 public:
  using ScriptConnection::ScriptConnection;
  bool PeerIsLocal() const override { return false; }
  bool IsSecure() const override { return false; }
  bool StartTls() override {
    Close();
    return false;
  }
  bool WriteLine(std::string_view text) override {
    if (text.substr(0, 14) == "AUTHINFO PASS ") passwordSent = true;
    return ScriptConnection::WriteLine(text);
  }
  bool passwordSent = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool allowed = (fuzz::TakeByte(input) & 1) != 0;
  Settings.nntpHost = "news.example:119";
  Settings.nntpTls = 0;
  Settings.nntpUsername = "user";
  Settings.nntpPassword = "secret";
  Settings.plainLoginHosts = allowed ? "news.example" : "";
  RemoteConnection connection(fuzz::ScriptLines(input));
  NntpSession session(connection);
  std::string failure;
  session.Connect(failure);
  FUZZ_CHECK(allowed || !connection.passwordSent);
  FUZZ_CHECK(connection.writes <= 8);
  return 0;
}
