// The program's own icon (a kestrel on a branch, drawn in
// app/desktop/kestrel.svg, built in at every size of app/desktop/), and its
// freedesktop identity.
#pragma once

#include <QIcon>

QIcon KestrelIcon();

// Makes the icon the window icon of every top-level window of the program
// (frame, dialogs, message boxes) and names the desktop entry "kestrel".
void InstallApplicationIcon();
