// Prepares the mail directory of a demo run (scripts/run --demo): a
// "NEWS.PRM" that points at the running test servers, "NEWS.GRP" with the
// news server's group list and "NEWS.INI" with a few groups subscribed.
// Everything is written by the program's own store, as Kestrel writes it.
//
// Usage: kestrel_demo_setup MAILDIR   (with the KESTREL_* variables of
//        scripts/servers in the environment)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/socket.h"
#include "news/session.h"

namespace {

std::string Need(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "kestrel_demo_setup: %s is not set (start the servers first)\n", name);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrel_demo_setup MAILDIR\n");
    return 2;
  }
  ResetSettings();
  MailDir = argv[1];
  if (MailDir.empty() || MailDir.back() != '/') MailDir += '/';
  ParameterFilePath = MailDir + "NEWS.PRM";
  SetReportErrorHook([](std::string_view text) {
    std::fprintf(stderr, "kestrel_demo_setup: %.*s\n", int(text.size()), text.data());
  });

  Settings.nntpHost = Need("KESTREL_NNTP_HOST") + ":" + Need("KESTREL_NNTP_PORT");
  Settings.smtpHost = Need("KESTREL_SMTP_HOST") + ":" + Need("KESTREL_SMTP_PORT");
  Settings.popHost = Need("KESTREL_POP_HOST") + ":" + Need("KESTREL_POP_PORT");
  Settings.popUsername = Need("KESTREL_POP_USER");
  Settings.popPassword = Need("KESTREL_POP_PASS");
  NetworkConfig.timeServers[0] = ParseDottedAddress(Need("KESTREL_TIME_HOST"));
  Settings.user = "demo";
  Settings.site = "kestrel.test";
  Settings.fullname = "Demo User";
  Settings.organization = "Kestrel demo";
  Settings.timeZone = "LOCAL";
  Settings.newsStart = 1;
  Settings.newsActive = 1;

  NetworkStart();
  LineConnection connection;
  NntpSession session(connection);
  std::string failure;
  if (!session.Connect(failure)) {
    std::fprintf(stderr, "kestrel_demo_setup: no news server: %s\n", failure.c_str());
    return 1;
  }
  session.FetchGroupList();
  session.SaveGroupList(MailDir + "NEWS.GRP");
  for (const char* group : {"test.small", "test.post", "test.other", "test.big"})
    session.SetSubscribed(group, true);
  session.SaveReadState(MailDir + "NEWS.INI");
  session.Quit();
  NetworkStopAll();

  if (!WriteSettingsFile(ParameterFilePath)) {
    std::fprintf(stderr, "kestrel_demo_setup: cannot write %s\n", ParameterFilePath.c_str());
    return 1;
  }
  return 0;
}
