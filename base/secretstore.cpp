#include "base/secretstore.h"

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
