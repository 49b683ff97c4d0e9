// Network-login detection. A directory service may report a logged-in user
// (object name, object ID, full-name property); the program then keeps the
// user's files in a per-user directory and reads a shared parameter file
// from the program directory. This platform has no such service: the built-in
// service always reports "not logged in". Tests install their own.
#pragma once

#include <cstdint>
#include <string>

struct LoginInfo {
  bool loggedIn = false;          // a connection to a server exists
  std::uint32_t objectId = 0;     // the logged-in object's ID
  std::string objectName;         // may be padded with zero bytes
  bool hasIdentification = false; // the IDENTIFICATION property could be read
  std::string identification;     // its first value segment (zero-padded)
};

class NetworkLoginService {
 public:
  virtual ~NetworkLoginService() = default;
  virtual LoginInfo Query() = 0;
};

// The installed service; nullptr puts back the built-in one. Returns the one replaced.
NetworkLoginService* SetNetworkLoginService(NetworkLoginService* service);

// The object ID as eight upper-case hex digits without leading zeros
// (0x0000A1F3 gives "A1F3", 0 gives "").
std::string ObjectIdText(std::uint32_t id);

// The per-user mail directory of a login: ProgramDir + "MAIL/" + ID text + "/".
std::string NetworkMailDir(const std::string& idText);

// The program directory: the executable's directory ending in "/", or the
// override set for tests.
std::string ProgramDirectory();
void SetProgramDirOverride(const std::string& dir);  // "" = the executable's

// Sets ProgramDir, MailDir, NetWareLogin, LoginName and LoginFullName.
// Without a login MailDir is the default mail directory (see DefaultMailDir).
// Skipped by the "disable_nw" option unless ProtectMode is on.
void DetectNetworkLogin();
