// The desktop notice of new mail: org.freedesktop.Notifications.Notify on
// the session bus, sent without waiting for the service's answer (a missing
// or slow service never holds up the program).
#pragma once

#include "mail/mailcheck.h"

// False when there is no session bus to send it on.
bool ShowDesktopNotice(const DesktopNotice& notice);
