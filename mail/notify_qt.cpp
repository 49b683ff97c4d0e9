/*
 * Turns a notice's summary and body into one D-Bus method call and queues it on the session bus.
 */
#include "mail/notify_qt.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

bool ShowDesktopNotice(const DesktopNotice& notice) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // Qt derives the D-Bus signature from the C++ types: QVariantMap gives a{sv}, and 0u the
  // unsigned id that replaces no earlier notice.
  QVariantMap hints;
  hints.insert("desktop-entry", QString("kestrel"));
  hints.insert("category", QString("email.arrived"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  call << QString("Kestrel") << 0u << QString("kestrel") << QString::fromStdString(notice.summary)
       << QString::fromStdString(notice.body) << QStringList() << hints << -1;
  // True means only that the call was queued; an error reply goes unseen.
  return bus.send(call);
}
