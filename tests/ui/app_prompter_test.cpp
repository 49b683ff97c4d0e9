// The question asked before a password would go unencrypted, as the real
// box shows it: Yes and No, No the default button, so Enter (and Escape)
// send nothing.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "app/prompter_qt.h"
#include "base/prompts.h"
#include "net/plainlogin.h"

namespace {

// Runs `act` on the message box once it is up, while `ask` waits for it.
Answer WithBox(const std::function<void(QMessageBox*)>& act) {
  QTimer poll;
  poll.setInterval(10);
  bool seen = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      poll.stop();
      seen = true;
      act(box);
      if (box->isVisible()) box->reject();  // a failed check inside `act` left it open
    }
  });
  poll.start();
  QtPrompter prompter;
  Answer a = prompter.Ask("News login", PlainLoginQuestion("news server", "news.lan:119"), Buttons::YesNoDefaultNo,
                          Icon::Warning);
  if (!seen) qWarning("the box did not open");
  return a;
}

}  // namespace

class PrompterTest : public QObject {
  Q_OBJECT

 private slots:
  void unencryptedLoginQuestionDefaultsToNo() {
    Answer a = WithBox([](QMessageBox* box) {
      QCOMPARE(box->windowTitle(), QString("News login"));
      QCOMPARE(box->text(), QString("The news server news.lan offers no encryption. Send the password unencrypted?"));
      QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
      QTest::keyClick(box, Qt::Key_Return);
    });
    QCOMPARE(a, Answer::No);
    QCOMPARE(WithBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }), Answer::No);
    QCOMPARE(WithBox([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }), Answer::Yes);
  }
};

QTEST_MAIN(PrompterTest)
#include "app_prompter_test.moc"
