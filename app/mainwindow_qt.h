// The program's frame: "Kestrel News Reader", a QMdiArea holding the two
// permanent child windows "News" and "Mail", the menu bar "News_menu" and
// the accelerator keys. Every menu item and key carries its command number
// (QAction::data); a command goes to the window with the keyboard focus,
// then up its parent chain, and ends at the frame.
#pragma once

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>

#include <functional>
#include <string_view>

#include "app/startup.h"
#include "views/framechild_qt.h"

class QAction;
class QMdiArea;
class QMenu;
class QTimer;


class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow();
  ~MainWindow() override;

  QMdiArea* Mdi() const { return mdi_; }
  FrameChild* NewsWindow() const { return news_; }
  FrameChild* MailWindow() const { return mail_; }
  QMdiSubWindow* NewsSubWindow() const { return newsSub_; }
  QMdiSubWindow* MailSubWindow() const { return mailSub_; }
  Lifecycle& Life() { return life_; }

  // The menu item (or, failing that, the accelerator) of a command number.
  QAction* ActionFor(int command) const;
  const QList<QAction*>& Accelerators() const { return accelerators_; }

  // Routes a command along the focus chain to the frame.
  void RunCommand(int command);
  // First display: the saved show command of "win-posn" (maximised for 3).
  void ShowFirst();

 signals:
  void StartupFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenus();
  void BuildAccelerators();
  QAction* AddItem(QMenu* menu, int command, const char* text);
  bool FrameCommandRun(int command);
  bool EditCommand(int command);
  void UpdateMenu(QMenu* menu);
  // Greying and check marks of every menu for the window with the focus.
  void ApplyMenuState();
  CommandHandler* HandlerOf(QWidget* focus) const;
  CommandHandler* MenuOwner() const;
  void RouteCommand(int command);
  void RebuildWindowMenu();
  void InstallLifecycleHooks();
  void InstallSettingsHooks();
  void ApplySavedPlacement();
  FrameChild* ActiveChild() const;
  void RunStartup();

  QMdiArea* mdi_ = nullptr;
  QPointer<FrameChild> news_;
  QPointer<FrameChild> mail_;
  QPointer<QMdiSubWindow> newsSub_;
  QPointer<QMdiSubWindow> mailSub_;
  QMenu* windowMenu_ = nullptr;
  QList<QAction*> accelerators_;
  QList<QAction*> windowListActions_;
  QAction* tileAction_ = nullptr;
  QAction* cascadeAction_ = nullptr;
  QPointer<QWidget> lastFocus_;
  QTimer* readStateTimer_ = nullptr;
  CommandHandler* menuOwner_ = nullptr;
  QList<QMetaObject::Connection> menuConnections_;
  Lifecycle life_;
};
