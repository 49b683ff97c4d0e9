/*
 * Works out who is logged in and derives the program and mail directories from that.
 * DetectNetworkLogin asks the installed service, turns the object ID into text and stores the
 * results in the settings globals. The ID text decides the outcome: when it is empty, the login is
 * treated as absent.
 */
#include "base/netlogin.h"

#include <climits>
#include <unistd.h>

#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/shortstring.h"

namespace {

// This platform has no directory-service shell: nobody is ever logged in.
class NoLoginService : public NetworkLoginService {
 public:
  LoginInfo Query() override { return {}; }
};

NoLoginService builtInService;
NetworkLoginService* service = &builtInService;
std::string programDirOverride;

std::string UpToZero(const std::string& text, std::size_t limit) {
  std::size_t zero = text.find('\0');
  return Cut(zero == std::string::npos ? text : text.substr(0, zero), limit);
}

}  // namespace

// Returns null when the built-in service was in place, so passing the result back later restores
// either state. The service is not owned and must outlive its use here.
NetworkLoginService* SetNetworkLoginService(NetworkLoginService* s) {
  NetworkLoginService* old = service == &builtInService ? nullptr : service;
  service = s ? s : &builtInService;
  return old;
}

std::string ObjectIdText(std::uint32_t id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 28; shift >= 0; shift -= 4) {
    char d = digits[(id >> shift) & 0xF];
    // Only leading zeros are skipped: 0x00000A01 gives "A01", because text is no longer empty when
    // the inner zero arrives.
    if (text.empty() && d == '0') continue;
    text += d;
  }
  return text;
}

std::string NetworkMailDir(const std::string& idText) { return ProgramDir + "MAIL/" + idText + "/"; }

void SetProgramDirOverride(const std::string& dir) { programDirOverride = dir; }

std::string ProgramDirectory() {
  if (!programDirOverride.empty()) {
    std::string d = programDirOverride;
    if (d.back() != '/') d += '/';
    return d;
  }
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void DetectNetworkLogin() {
  // Must come first, since NetworkMailDir builds on ProgramDir.
  ProgramDir = ProgramDirectory();
  LoginName.clear();
  LoginFullName.clear();
  LoginInfo info;
  // When the query is skipped, info keeps its defaults and reads as not logged in.
  if (ProtectMode || !LookupOption("disable_nw")) info = service->Query();
  std::string idText;
  if (info.loggedIn) {
    idText = ObjectIdText(info.objectId);
    LoginName = UpToZero(info.objectName, 48);
  }
  if (idText.empty()) {
    // A service can report a login with ID 0, in which case the name was already set above.
    LoginName.clear();
    MailDir = DefaultMailDir(OptionSources.environment);
    NetWareLogin = false;
    return;
  }
  LoginName = ToLowerAscii(LoginName);
  MailDir = NetworkMailDir(idText);
  NetWareLogin = true;
  LoginFullName = info.hasIdentification ? UpToZero(info.identification, 128) : std::string();
}
