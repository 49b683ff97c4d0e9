// The cost of one typed character in a composition window: typing at the
// end of a 5,000-line body with wrap while typing on, each key with the
// repaint it causes. Baselines in the same run: typing with the wrap off
// and a Return in place of every 72nd key (lines as long as the wrap makes
// them), and with wrap on in a 50-line body (the wrap works on the caret's
// line, so the body's size should not matter).
//
//   gui.composer_key_ms           mean time of one key, 5,000 lines, wrap on
//   gui.composer_key_max_ms       the slowest key of that run
//   gui.composer_key_vs_nowrap    that mean divided by the mean with the wrap off
//   gui.composer_key_5000_vs_50   that mean divided by the mean in a 50-line body
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "views/bodyeditor_qt.h"
#include "views/composer_qt.h"

namespace {

constexpr int kKeys = 2000;

struct Timing {
  double meanMs = 0;
  double maxMs = 0;
};

QString Body(int lines) {
  QString text;
  for (int i = 0; i < lines; ++i)
    text += QString("Line %1 of the body, with a few words to make it look like prose.\n").arg(i);
  return text;
}

void Type(BodyEditor* body, QChar c) {
  const int key = c == '\r' ? Qt::Key_Return : c == ' ' ? Qt::Key_Space : Qt::Key_A + (c.toLatin1() - 'a');
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
  QApplication::sendEvent(body, &press);
  QApplication::sendEvent(body, &release);
  QCoreApplication::processEvents();  // the repaint
}

Timing Run(int lines, bool wrap) {
  MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
  composer.resize(800, 600);
  composer.show();
  BodyEditor* body = composer.Body();
  body->setPlainText(Body(lines));
  body->SetWrapWhileTyping(wrap);
  body->moveCursor(QTextCursor::End);
  body->setFocus();
  QCoreApplication::processEvents();
  const QString words = "the quick brown fox jumps over the lazy dog ";
  // Warm up: a few keys, not counted.
  for (int i = 0; i < 50; ++i) Type(body, words.at(i % words.size()));
  std::vector<double> times;
  times.reserve(kKeys);
  QElapsedTimer timer;
  for (int i = 0; i < kKeys; ++i) {
    const QChar c = !wrap && i % 72 == 71 ? QChar('\r') : words.at(i % words.size());
    timer.start();
    Type(body, c);
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  Timing t;
  for (double ms : times) t.meanMs += ms;
  t.meanMs /= static_cast<double>(times.size());
  t.maxMs = *std::max_element(times.begin(), times.end());
  if (body->document()->blockCount() <= lines + 1 && wrap) std::fprintf(stderr, "no wrap happened\n");
  composer.Body()->clear();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Rounds in turns, the best of each kind, so a busy moment of the machine
  // does not decide the figure.
  Timing big{1e9, 1e9}, noWrap{1e9, 1e9}, small{1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    auto best = [](Timing& into, const Timing& t) {
      if (t.meanMs < into.meanMs) into = t;
    };
    best(big, Run(5000, true));
    best(noWrap, Run(5000, false));
    best(small, Run(50, true));
  }
  std::printf("gui.composer_key_ms %.3f ms\n", big.meanMs);
  std::printf("gui.composer_key_max_ms %.3f ms\n", big.maxMs);
  std::printf("gui.composer_key_vs_nowrap %.2f ratio\n", big.meanMs / noWrap.meanMs);
  std::printf("gui.composer_key_5000_vs_50 %.2f ratio\n", big.meanMs / small.meanMs);
  return 0;
}
