// What the window tests share: the servers' variables and a way to act on
// a modal dialog once it is up.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <string>

// The value of a variable the test servers set; ends the test when unset.
inline std::string Env(const char* name) {
  const QByteArray value = qgetenv(name);
  if (value.isEmpty()) qFatal("%s is not set: start the test servers (scripts/test does)", name);
  return value.toStdString();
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
