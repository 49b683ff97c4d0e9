// Completion in a composer's To field with a book of 10,000 addresses: the
// time from one typed key in the real field until the popup's model holds
// the entries the prefix completes (the lookup in the book's index, the
// model reset and the popup shown), each key with the events it causes.
//
//   gui.address_complete_10k_ms      mean time of one key
//   gui.address_complete_10k_max_ms  the slowest key of that run
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "mail/addressbook.h"
#include "views/addresscompleter_qt.h"
#include "views/composer_qt.h"

namespace {

constexpr int kEntries = 10000;

// Names from syllables, so prefixes match a few dozen to a few hundred.
std::vector<AddressEntry> Book() {
  const char* first[] = {"Anna", "Bert", "Carla", "David", "Eva", "Frank", "Greta", "Hans", "Ida", "Jon",
                         "Karin", "Lars", "Maria", "Nils", "Olga", "Paul", "Rita", "Sven", "Tina", "Uwe"};
  const char* syll[] = {"ber", "cal", "dor", "fen", "gan", "hol", "kin", "lor", "man", "nor", "pet", "ros", "sel", "tor", "vik"};
  std::vector<AddressEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    std::string last = std::string(syll[i % 15]) + syll[(i / 15) % 15] + syll[(i / 225) % 15];
    last[0] = static_cast<char>(last[0] - 'a' + 'A');
    std::string name = std::string(first[(i / 7) % 20]) + " " + last;
    entries.push_back({name, std::string(first[(i / 7) % 20]) + "." + std::to_string(i) + "@example.org"});
  }
  return entries;
}

void Key(QLineEdit* field, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(field, &press);
  QApplication::sendEvent(field, &release);
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  MailDir = dir.path().toStdString() + "/";
  std::ofstream(MailDir + "ADDRESS.VCF", std::ios::binary) << WriteVCards(Book());
  if (SharedAddressBook().Size() != kEntries) {
    std::fprintf(stderr, "book not read: %zu\n", SharedAddressBook().Size());
    return 1;
  }
  MessageComposer composer(MailKind::New, nullptr, ComposerOrigin::MailWindow);
  composer.resize(800, 600);
  composer.show();
  QLineEdit* to = composer.Field(MessageComposer::kToId);
  auto* completer = to->findChild<AddressCompleter*>();
  to->setFocus();
  QCoreApplication::processEvents();
  // Typed: "a", "an", "ann" ... then back to empty, over several prefixes.
  const char* prefixes[] = {"anna", "bert", "car", "dor", "ev", "fen", "kin", "lor", "man", "tor", "uwe", "sel"};
  std::vector<double> times;
  QElapsedTimer timer;
  long long rows = 0;
  for (int round = 0; round < 20; ++round) {
    for (const char* p : prefixes) {
      to->setText("someone@example.net, ");
      to->end(false);
      for (const char* c = p; *c; ++c) {
        timer.start();
        Key(to, Qt::Key_A + (*c - 'a'), QString(QChar(*c)));
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (round > 0) times.push_back(ms);  // the first round warms up
        rows += completer->Model()->rowCount();
      }
    }
  }
  if (rows == 0) {
    std::fprintf(stderr, "nothing completed\n");
    return 1;
  }
  double mean = 0;
  for (double t : times) mean += t;
  mean /= static_cast<double>(times.size());
  std::printf("gui.address_complete_10k_ms %.3f ms\n", mean);
  std::printf("gui.address_complete_10k_max_ms %.3f ms\n", *std::max_element(times.begin(), times.end()));
  return 0;
}
