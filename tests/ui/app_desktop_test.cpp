// The program's icon on every top-level window, and the help pages found
// in the installed layout.
#include <QApplication>
#include <QColor>

#include <algorithm>
#include <cstdlib>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "app/appicon_qt.h"
#include "app/helpwindow_qt.h"
#include "app/mainwindow_qt.h"
#include "app/prompts.h"
#include "app/settings.h"
#include "app/setupdialog_qt.h"
#include "views/print_qt.h"

class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void iconIsBuiltInAtEverySize() {
    const QIcon icon = KestrelIcon();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
      QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
      const QImage built = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
      // The drawings are read from the source tree, relative to this source file, so the test
      // needs the sources at the path they were built from.
      const QImage drawn = QImage(QFileInfo(QString(__FILE__)).absolutePath() +
                                      QString("/../../app/desktop/kestrel-%1.png").arg(size))
                               .convertToFormat(QImage::Format_ARGB32);
      QVERIFY(!drawn.isNull());
      QCOMPARE(built.size(), drawn.size());
      // Pixel for pixel, within rounding of the premultiplied alpha.
      int worst = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const QColor a = built.pixelColor(x, y), b = drawn.pixelColor(x, y);
          // Keeps the largest difference of any one channel over the whole image: a difference of
          // 8 still passes, 9 fails.
          worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                            std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
        }
      QVERIFY2(worst <= 8, qPrintable(QString("size %1 differs by %2").arg(size).arg(worst)));
    }
  }

  void everyTopLevelWindowCarriesIt() {
    InstallApplicationIcon();
    // Copies of a QIcon share its cache key, so equal keys below mean the very same icon and not
    // one that merely looks alike.
    const qint64 key = QApplication::windowIcon().cacheKey();
    QVERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(QGuiApplication::desktopFileName(), QString("kestrel"));
    // Declared before the dialogs that take it as parent. Locals are destroyed in reverse order,
    // so the dialogs go first and the frame never deletes a child that lives on the stack.
    MainWindow frame;
    SetupDialog setup(&frame);
    NetworkDialog network(&frame);
    QPrinter printer;
    SelectPrinterDialog select(printer, &frame);
    PrintAbortDialog abort(&frame, "t", "p", "c");
    QMessageBox box(QMessageBox::Warning, "Kestrel Error", "x", QMessageBox::Ok, &frame);
    HelpWindow help(&frame);
    for (QWidget* w : std::initializer_list<QWidget*>{&frame, &setup, &network, &select, &abort, &box, &help})
      QCOMPARE(w->windowIcon().cacheKey(), key);
    // From here on this hook saves nothing and the children agree to close, so the end of the
    // frame leaves no settings behind through it.
    frame.Life().hooks.saveSetup = [] {};
    frame.Life().hooks.childrenMayClose = [] { return true; };
  }

  void helpPagesAreFoundWhenInstalled() {
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QDir(prefix.path()).mkpath("bin");
    QDir(prefix.path()).mkpath("share/kestrel/help");
    QFile page(prefix.filePath("share/kestrel/help/index.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<h1>Kestrel News Reader</h1>");
    // Closing flushes the page to disk before the search.
    page.close();
    // The program sits in bin/, so the installed pages are at ../share/kestrel/help from it.
    ProgramDir = prefix.filePath("bin/").toStdString();
    HelpWindow::SetHelpDirectory(QString());
    // Canonical paths resolve ".." and symbolic links, so only the place counts, not how it is
    // spelled.
    QCOMPARE(QDir(HelpWindow::HelpDirectory()).canonicalPath(),
             QDir(prefix.filePath("share/kestrel/help")).canonicalPath());
    // In the build tree the pages sit beside the program.
    QDir(prefix.path()).mkpath("bin/help");
    // The installed pages still exist here, so this also checks that bin/help wins over them and
    // that the directory is looked up again on each call. The text is compared as it stands, with
    // its final slash.
    QCOMPARE(HelpWindow::HelpDirectory(), prefix.filePath("bin/help/"));
  }
};

QTEST_MAIN(DesktopTest)
#include "app_desktop_test.moc"
