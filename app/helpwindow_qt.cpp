/*
 * Keeps one help window that shows HTML pages from a directory looked up at each request. OpenHelp
 * creates or reuses the window, and ShowTopic turns the topic into a file name and loads it, or
 * shows a message in the page's place.
 */
#include "app/helpwindow_qt.h"

#include <QKeyEvent>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "base/settings.h"

namespace {
QString helpDirOverride;
// Becomes null by itself when the owning frame deletes the window.
QPointer<HelpWindow> theHelpWindow;
}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
  setWindowTitle("Kestrel Help");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  browser_->setOpenExternalLinks(false);
  browser_->setOpenLinks(true);
  resize(640, 520);
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, as it closes a dialog.
  if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

QString HelpWindow::HelpDirectory() {
  if (!helpDirOverride.isEmpty()) return helpDirOverride;
  // Beside the program in the build tree; under share/ once installed.
  const QString beside = QString::fromStdString(ProgramDir) + "help/";
  const QString installed = QString::fromStdString(ProgramDir) + "../share/kestrel/help/";
  if (!QFileInfo::exists(beside) && QFileInfo::exists(installed)) return installed;
  // Also the answer when neither directory exists, so the message in ShowTopic names this one.
  return beside;
}

void HelpWindow::SetHelpDirectory(const QString& dir) {
  helpDirOverride = dir;
  // ShowTopic joins directory and file name directly, so the slash is needed: "/tmp/h" becomes
  // "/tmp/h/" and then "/tmp/h/index.html". An empty string brings back the normal search.
  if (!helpDirOverride.isEmpty() && !helpDirOverride.endsWith('/')) helpDirOverride += '/';
}

void HelpWindow::ShowTopic(const QString& topic) {
  topic_ = topic;
  const QString dir = HelpDirectory();
  browser_->setSearchPaths({dir});
  const QString file = dir + topic + ".html";
  if (QFileInfo::exists(file)) {
    browser_->setSource(QUrl::fromLocalFile(file));
  } else {
    browser_->setHtml("<h1>Help</h1><p>The help page \"" + topic.toHtmlEscaped() +
                      "\" was not found in " + dir.toHtmlEscaped() + ".</p>");
  }
}

HelpWindow* OpenHelp(QWidget* owner, const QString& topic) {
  // Closing only hides the window, so a later call shows the same one again. The owner counts only
  // when the window is created.
  if (!theHelpWindow) theHelpWindow = new HelpWindow(owner);
  theHelpWindow->ShowTopic(topic);
  theHelpWindow->show();
  theHelpWindow->raise();
  theHelpWindow->activateWindow();
  return theHelpWindow;
}

HelpWindow* CurrentHelpWindow() { return theHelpWindow; }

void ReleaseHelp() {
  if (theHelpWindow) {
    theHelpWindow->close();
    theHelpWindow->deleteLater();
    // Cleared at once, as deleteLater acts later; an OpenHelp in between builds a new window.
    theHelpWindow = nullptr;
  }
}
