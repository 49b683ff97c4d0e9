// The cost of one typed character in a composer body of 5,000 lines with
// spell checking on (the en_US dictionary), each key with the repaint it
// causes; some of the typed words are misspelt. Baseline in the same run:
// the same typing with spell checking off.
//
//   gui.spell_key_ms         mean time of one key, spell checking on
//   gui.spell_key_max_ms     the slowest key of that run
//   gui.spell_key_vs_off     that mean divided by the mean with it off
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"
#include "views/spellhighlighter_qt.h"

namespace {

constexpr int kKeys = 2000;

struct Timing {
  double meanMs = 1e9;
  double maxMs = 1e9;
};

void Type(BodyEditor* body, QChar c) {
  const int key = c == ' ' ? Qt::Key_Space : Qt::Key_A + (c.toLatin1() - 'a');
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
  QApplication::sendEvent(body, &press);
  QApplication::sendEvent(body, &release);
  QCoreApplication::processEvents();
}

Timing Run(bool spell) {
  Settings.spell = spell ? "en_US" : "";
  MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
  composer.resize(800, 600);
  composer.show();
  BodyEditor* body = composer.Body();
  if (spell != (body->Highlighter() != nullptr)) {
    std::fprintf(stderr, "spell checking is not %s\n", spell ? "on" : "off");
    std::exit(1);
  }
  QString text;
  for (int i = 0; i < 5000; ++i)
    text += QString("Line %1 of the body, with a few wrods to make it look like prose.\n").arg(i);
  body->setPlainText(text);
  body->moveCursor(QTextCursor::End);
  body->setFocus();
  QCoreApplication::processEvents();
  const QString words = "the quick brown fox jumsp over the lazy dgo and recieves mail ";
  for (int i = 0; i < 50; ++i) Type(body, words.at(i % words.size()));
  std::vector<double> times;
  QElapsedTimer timer;
  for (int i = 0; i < kKeys; ++i) {
    timer.start();
    Type(body, words.at(i % words.size()));
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  Timing t{0, 0};
  for (double ms : times) t.meanMs += ms;
  t.meanMs /= static_cast<double>(times.size());
  t.maxMs = *std::max_element(times.begin(), times.end());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Rounds in turns, the best of each kind.
  Timing on, off;
  for (int round = 0; round < 3; ++round) {
    Timing a = Run(true), b = Run(false);
    if (a.meanMs < on.meanMs) on = a;
    if (b.meanMs < off.meanMs) off = b;
  }
  std::printf("gui.spell_key_ms %.3f ms\n", on.meanMs);
  std::printf("gui.spell_key_max_ms %.3f ms\n", on.maxMs);
  std::printf("gui.spell_key_vs_off %.2f ratio\n", on.meanMs / off.meanMs);
  return 0;
}
