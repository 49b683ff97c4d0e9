/*
 * Turns Alt and a letter into a click on one of a window's buttons while the focus is inside that
 * window. The constructor puts one event filter on the whole widget tree, and eventFilter extends
 * it to children added later. A key arrives first as ShortcutOverride, where it is claimed, then
 * as KeyPress, where the button is clicked. Both steps ask ButtonFor.
 */
#include "views/mnemonics_qt.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

LocalMnemonics::LocalMnemonics(QWidget* window, QList<QAbstractButton*> buttons)
    : QObject(window), window_(window), buttons_(std::move(buttons)) {
  Watch(window);
}

void LocalMnemonics::Watch(QObject* object) {
  if (!object->isWidgetType()) return;
  object->installEventFilter(this);
  for (QObject* child : object->children()) Watch(child);
}

QAbstractButton* LocalMnemonics::ButtonFor(const QKeyEvent& key) const {
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  if (!(mods & Qt::AltModifier) || (mods & (Qt::ControlModifier | Qt::MetaModifier))) return nullptr;
  // Rebuilt with Alt alone, so Alt+Shift+S still equals the mnemonic of "&Send", which is Alt+S.
  const QKeySequence pressed(QKeyCombination(Qt::AltModifier, static_cast<Qt::Key>(key.key())));
  for (QAbstractButton* b : buttons_) {
    if (!b || !b->isVisible() || !b->isEnabled()) continue;
    const QKeySequence mnemonic = QKeySequence::mnemonic(b->text());
    if (!mnemonic.isEmpty() && mnemonic == pressed) return b;
  }
  return nullptr;
}

bool LocalMnemonics::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      // The child may still be under construction here, so Watch makes only QObject calls on it.
      Watch(static_cast<QChildEvent*>(event)->child());
      break;
    case QEvent::ShortcutOverride:
      // Claimed here, the key is no shortcut of the frame (whose menu
      // letter would make it ambiguous) and comes back as a key press.
      if (ButtonFor(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
      }
      break;
    case QEvent::KeyPress:
      if (QAbstractButton* b = ButtonFor(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        b->click();
        return true;
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
