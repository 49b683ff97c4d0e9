// The desktop's secret service (through QtKeychain) as the settings'
// SecretStore: entries of the service "Kestrel", one per password key and
// mail directory. Each call waits for the service in a local event loop.
#pragma once

#include <string>

#include "base/secretstore.h"

class KeychainSecretStore : public SecretStore {
 public:
  bool Read(const std::string& key, std::string& value) override;
  bool Write(const std::string& key, const std::string& value) override;
  // A read of an entry that does not exist: "not found" is an answer.
  bool Answers() override;
  // The service's name for a key: the mail directory and the key.
  static std::string EntryName(const std::string& key);
};
