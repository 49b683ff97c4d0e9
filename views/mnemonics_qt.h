// The mnemonics of a child window's own buttons against the frame's menu
// bar. The frame's menus take Alt and a letter ("&Special", "&Article");
// a composer's "&Send" and "&Attach" underline the same letters. While the
// focus is inside the window, its buttons' letters act at once: Alt+S
// presses Send there, as the underline promises. Letters no button of the
// window carries still open the frame's menus.
#pragma once

#include <QList>
#include <QObject>

class QAbstractButton;
class QKeyEvent;
class QWidget;

class LocalMnemonics : public QObject {
  Q_OBJECT
 public:
  // Watches `window` and every widget inside it (also those added later).
  LocalMnemonics(QWidget* window, QList<QAbstractButton*> buttons);

  // The enabled, visible button whose mnemonic is the key (Alt and a
  // letter or digit, without Ctrl or Meta), or null.
  QAbstractButton* ButtonFor(const QKeyEvent& key) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Watch(QObject* object);

  QWidget* window_;
  QList<QAbstractButton*> buttons_;
};
