/*
 * Reads and writes passwords through QtKeychain. Its jobs are asynchronous; Finish makes each call
 * look synchronous by running a local event loop, so other events are handled while a caller
 * waits.
 */
#include "app/keyring_qt.h"

#include <QEventLoop>
#include <QString>

#include <qt6keychain/keychain.h>

#include "base/settings.h"

namespace {

const QString kService = QStringLiteral("Kestrel");

// Runs the job to its end; true when it succeeded.
bool Finish(QKeychain::Job& job) {
  // The jobs live on the callers' stacks and are read after they finish, so they must not delete
  // themselves.
  job.setAutoDelete(false);
  // Never a plain-text file in place of the service.
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  return job.error() == QKeychain::NoError;
}

}  // namespace

std::string KeychainSecretStore::EntryName(const std::string& key) { return MailDir + key; }

bool KeychainSecretStore::Read(const std::string& key, std::string& value) {
  QKeychain::ReadPasswordJob job(kService);
  job.setKey(QString::fromStdString(EntryName(key)));
  // On failure the caller's value is left untouched.
  if (!Finish(job)) return false;
  value = job.textData().toStdString();
  return true;
}

bool KeychainSecretStore::Write(const std::string& key, const std::string& value) {
  QKeychain::WritePasswordJob job(kService);
  job.setKey(QString::fromStdString(EntryName(key)));
  job.setTextData(QString::fromStdString(value));
  return Finish(job);
}

bool KeychainSecretStore::Answers() {
  QKeychain::ReadPasswordJob job(kService);
  job.setKey(QString::fromStdString(EntryName("probe")));
  // The result is ignored because it is false for a missing entry too; the error code tells that
  // case from a service that fails.
  Finish(job);
  return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
}
