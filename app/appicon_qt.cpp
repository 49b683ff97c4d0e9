/*
 * Builds one icon from PNG resources in eight square sizes and installs it, with the desktop file
 * name, application-wide.
 */
#include "app/appicon_qt.h"

#include <QGuiApplication>

QIcon KestrelIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/kestrel/kestrel-%1.png").arg(size), QSize(size, size));
  return icon;
}

void InstallApplicationIcon() {
  QGuiApplication::setWindowIcon(KestrelIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrel"));
}
