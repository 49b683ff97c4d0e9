// The one rule for every login the program makes (NNTP AUTHINFO, POP3
// USER/PASS, SMTP AUTH): a password goes only over a verified TLS
// connection or to this machine (a loopback address).
//
// A session whose settings ask for no TLS calls GuardLogin before the
// login. Over TLS, or to this machine, the login goes ahead as it always
// did. Otherwise the server is asked whether it offers the protocol's
// upgrade (NNTP CAPABILITIES with STARTTLS, POP3 CAPA with STLS, SMTP EHLO
// with STARTTLS); when it does, the session upgrades and the certificate is
// checked as with the "...-tls" setting at 1, and a failed upgrade ends
// the session. When it does not, the user is asked, with No as the default
// button; a Yes is kept for that host in "plain-login-hosts" (and the
// parameter file written), so the question comes once per host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class LineConnection;

struct LoginGuard {
  std::string_view server;      // "news server", "mail server": how the texts name it
  std::string_view caption;     // the question box's caption
  std::string_view tlsKey;      // "nntp-tls": the setting the refusal points to
  std::string_view hostText;    // the host setting (a port may follow)
  // Whether the server offers the upgrade (may send the protocol's query).
  std::function<bool()> offersUpgrade;
  // The upgrade command and the verified handshake; false when it failed
  // (the reason reported, the connection closed).
  std::function<bool()> upgrade;
};

// True when the login may go now (after the upgrade, when there was one).
// False when it must not: `why` says so ("The password is not sent: ..."),
// or is empty when the upgrade failed and its reason was reported. The
// connection is closed then.
bool GuardLogin(LineConnection& connection, const LoginGuard& guard, std::string& why);

// "plain-login-hosts": whether the host (the host part of a host text) is
// listed, and adding it (false when the setting has no room left).
bool PlainLoginAllowed(std::string_view hostText);
bool RememberPlainLogin(std::string_view hostText);

// The question asked before a password would go unencrypted.
std::string PlainLoginQuestion(std::string_view server, std::string_view hostText);
