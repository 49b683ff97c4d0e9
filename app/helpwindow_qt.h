// The help window: the HTML pages shipped in the program's help/ directory,
// opened at the contents or at a topic ("keyboard", "commands",
// "procedures", "buttons", "usinghelp").
#pragma once

#include <QString>
#include <QWidget>

class QKeyEvent;
class QTextBrowser;

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  // Shows the page of `topic` ("index" for the contents).
  void ShowTopic(const QString& topic);
  const QString& Topic() const { return topic_; }
  QTextBrowser* Browser() const { return browser_; }

  // The directory holding the pages: ProgramDir + "help/", else the
  // installed ProgramDir + "../share/kestrel/help/" (or a directory
  // set for tests).
  static QString HelpDirectory();
  static void SetHelpDirectory(const QString& dir);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTextBrowser* browser_;
  QString topic_;
};

// The program's one help window, created on first use; `owner` is the frame.
HelpWindow* OpenHelp(QWidget* owner, const QString& topic);
// The help window if it is open.
HelpWindow* CurrentHelpWindow();
// Closes the help window (at exit).
void ReleaseHelp();
