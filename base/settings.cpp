/*
 * Defines the process-wide settings state as plain globals that other code reads and writes
 * directly, with no lock here. Login detection, for example, fills in the directories and login
 * names.
 */
#include "base/settings.h"

#include "base/version.h"

SettingsRecord Settings;
NetworkConfigRecord NetworkConfig;
WindowPlacementRecord WindowPlacement;
ViewOptionsRecord ViewOptions;

std::string ProgramDir;
std::string MailDir;
bool NetWareLogin = false;
std::string LoginName;
std::string LoginFullName;
bool ProtectMode = false;
std::set<std::string> SharedKeys;
std::set<std::string> SaveKeyFilter;
std::string ParameterFilePath;
std::string GroupFileReadPath;
std::string GroupFileWritePath;
std::string VersionText = ProgramVersionLine();

SettingsHooksRecord SettingsHooks;

std::string DottedText(const IPv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// A new global needs a line here too, or its value survives a reset. SettingsHooks is left as
// installed.
void ResetSettings() {
  Settings = SettingsRecord{};
  NetworkConfig = NetworkConfigRecord{};
  WindowPlacement = WindowPlacementRecord{};
  ViewOptions = ViewOptionsRecord{};
  ProgramDir.clear();
  MailDir.clear();
  NetWareLogin = false;
  LoginName.clear();
  LoginFullName.clear();
  ProtectMode = false;
  SharedKeys.clear();
  SaveKeyFilter.clear();
  ParameterFilePath.clear();
  GroupFileReadPath.clear();
  GroupFileWritePath.clear();
  VersionText = ProgramVersionLine();
}
