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
  // Whether a secret service answers at all (an entry not found is an
  // answer). False by default.
  virtual bool Answers() { return false; }
};

// The store in use (null: none). Returns the previous one.
SecretStore* SetSecretStore(SecretStore* store);
SecretStore* CurrentSecretStore();

// The keys whose values the store takes over.
const std::vector<std::string>& SecretSettingKeys();

// Whether "Passwords in the keyring" is offered checked: the setting when
// the user chose (a source gave "keyring", or the Setup dialog set it);
// before that (the first run, a file older than the keyring) when the
// installed store's secret service answers. The parameter file only
// scrambles the passwords, so the keyring is the better place.
bool KeyringProposed();
