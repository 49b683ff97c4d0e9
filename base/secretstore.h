// Where the three passwords ("pop-password", "nntp-password",
// "smtp-password") are kept when "keyring" is 1: the desktop's secret
// service, reached through an implementation the program installs at start
// (app/keyring_qt.h). With "keyring" 0 (the default), or with no store
// installed, the parameter file keeps them, scrambled, as always.
#pragma once

#include <string>
#include <vector>

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `key`; false when there is none or the service
  // cannot be reached.
  virtual bool Read(const std::string& key, std::string& value) = 0;
  // Stores (replaces) the secret; false when the service refused or cannot
  // be reached.
  virtual bool Write(const std::string& key, const std::string& value) = 0;
};

// The store in use (null: none). Returns the previous one.
SecretStore* SetSecretStore(SecretStore* store);
SecretStore* CurrentSecretStore();

// The keys whose values the store takes over.
const std::vector<std::string>& SecretSettingKeys();
