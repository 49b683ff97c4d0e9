/*
 * Keeps a pointer to the installed store, which the caller still owns, and decides whether the
 * keyring should be proposed.
 */
#include "base/secretstore.h"

#include "base/settings.h"

namespace {
SecretStore* current = nullptr;
}

SecretStore* SetSecretStore(SecretStore* store) {
  SecretStore* old = current;
  current = store;
  return old;
}

SecretStore* CurrentSecretStore() { return current; }

const std::vector<std::string>& SecretSettingKeys() {
  static const std::vector<std::string> keys = {"pop-password", "nntp-password", "smtp-password"};
  return keys;
}

bool KeyringProposed() {
  // An explicit 0 gives false here without asking the service.
  if (Settings.keyring || Settings.keyringGiven) return Settings.keyring != 0;
  return current && current->Answers();
}
