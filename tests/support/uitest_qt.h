// What the window tests share: the servers' variables, a way to act on a
// modal dialog once it is up, the top-level window of a kind, and the
// deletions deleteLater() scheduled.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <string>

#include "base/settings.h"

// The value of a variable the test servers set; ends the test when unset.
inline std::string Env(const char* name) {
  const QByteArray value = qgetenv(name);
  if (value.isEmpty()) qFatal("%s is not set: start the test servers (scripts/test does)", name);
  return value.toStdString();
}

// Points the POP3 mailbox (without its password) and the SMTP server of
// the settings at the test servers.
inline void UseTestMailServers() {
  Settings.popHost = Env("KESTREL_POP_HOST") + ":" + Env("KESTREL_POP_PORT");
  Settings.popUsername = Env("KESTREL_POP_USER");
  Settings.smtpHost = Env("KESTREL_SMTP_HOST") + ":" + Env("KESTREL_SMTP_PORT");
}

// Runs `act` on the modal dialog of type T as soon as it is up.
template <class T>
void WhenModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(d);
    }
  });
  timer->start();
}

// The last top-level window of type T (null when there is none).
template <class T>
T* TopLevelOf() {
  T* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w)) found = t;
  return found;
}

// Carries out the deletions deleteLater() scheduled.
inline void DeleteLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
