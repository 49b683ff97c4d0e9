/*
 * Decides whether a password may go out on a connection. GuardLogin lets TLS and loopback
 * connections pass, then tries the upgrade the server offers, and only without such an offer falls
 * back on the user's consent. That consent is kept per host in Settings.plainLoginHosts, which
 * PlainLoginAllowed searches and RememberPlainLogin extends.
 */
#include "net/plainlogin.h"

#include <algorithm>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/shortstring.h"
#include "net/lineconnection.h"
#include "net/socket.h"

namespace {

constexpr std::size_t kHostsLimit = 255;

// Lookup and storage both use this form, so "News.Example.org.:119" and "news.example.org" count
// as one host.
std::string HostName(std::string_view hostText) { return ToLowerAscii(HostPartOf(hostText)); }

}  // namespace

std::string PlainLoginQuestion(std::string_view server, std::string_view hostText) {
  return "The " + std::string(server) + " " + HostPartOf(hostText) +
         " offers no encryption. Send the password unencrypted?";
}

bool PlainLoginAllowed(std::string_view hostText) {
  std::string host = HostName(hostText);
  if (host.empty()) return false;
  // Blanks, tabs or commas between the names (the file may be edited by hand).
  const std::string& hosts = Settings.plainLoginHosts;
  std::size_t i = 0;
  while (i < hosts.size()) {
    std::size_t start = hosts.find_first_not_of(" \t,", i);
    if (start == std::string::npos) break;
    // The last name has no separator after it; min turns npos into the end of the list.
    std::size_t end = std::min(hosts.find_first_of(" \t,", start), hosts.size());
    // Whole names are compared, so a listed "news.example.org" does not admit "example.org".
    if (std::string_view(hosts).substr(start, end - start) == host) return true;
    i = end;
  }
  return false;
}

bool RememberPlainLogin(std::string_view hostText) {
  if (PlainLoginAllowed(hostText)) return true;
  std::string host = HostName(hostText);
  if (host.empty()) return false;
  std::string& hosts = Settings.plainLoginHosts;
  // One byte more for the separating blank: with 250 bytes held, a 4-byte host just fits and a
  // 5-byte one is refused.
  std::size_t needed = host.size() + (hosts.empty() ? 0 : 1);
  if (hosts.size() + needed > kHostsLimit) return false;
  if (!hosts.empty()) hosts += ' ';
  hosts += host;
  return true;
}

bool GuardLogin(LineConnection& connection, const LoginGuard& guard, std::string& why) {
  why.clear();
  if (connection.IsSecure() || connection.PeerIsLocal()) return true;
  if (guard.offersUpgrade && guard.offersUpgrade()) {
    // The callback's word is not enough: the connection itself must be secure. A failed upgrade
    // never leads to the question, and `why` stays empty.
    if (guard.upgrade && guard.upgrade() && connection.IsSecure()) return true;
    connection.Close();
    return false;
  }
  // The query may have found the connection gone: nothing to ask about.
  if (!connection.IsConnected()) return false;
  if (!PlainLoginAllowed(guard.hostText)) {
    Answer answer = Ask(guard.caption, PlainLoginQuestion(guard.server, guard.hostText),
                        Buttons::YesNoDefaultNo, Icon::Warning);
    if (answer != Answer::Yes) {
      connection.Close();
      why = "The password is not sent: the connection to the " + std::string(guard.server) +
            " is not secured (see \"" + std::string(guard.tlsKey) + "\").";
      return false;
    }
    // Kept for the next start too; a file that cannot be written leaves it
    // for this run.
    if (RememberPlainLogin(guard.hostText)) WriteSettingsFile(ParameterFilePath);
  }
  // A Yes counts for this login even when the list had no room for the host.
  return true;
}
