/*
 * Builds a Message-ID from a counter kept on disk and a 32-bit time, so two IDs differ when either
 * part does.
 */
#include "text/messageid.h"

#include <chrono>
#include <climits>
#include <cstdio>

#include "base/safefile.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "text/dates.h"
#include "net/timeserver.h"

namespace {

std::uint32_t TickCount() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days.
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string NewMessageId() {
  std::string path = MailDir + "NEWS.ID";
  long long counter = 0;
  TextReader reader(256);
  if (reader.Open(path)) {
    std::string line;
    if (reader.ReadLine(line, 255)) {
      std::string_view rest = line;
      counter = TakeLenientNumber(rest);
    }
    reader.Close();
  }
  // Keeps the increased value within 1 to INT32_MAX: a stored 2147483647 restarts at 1.
  if (counter < 0 || counter >= INT32_MAX) counter = 0;
  ++counter;
  FileReplacer out;
  // When the file cannot be replaced, the ID is still made with this number.
  if (out.Begin(path)) {
    out.WriteLine(DecimalText(counter));
    out.Commit();
  }
  std::uint32_t time = TimeServerSeconds();
  if (time == 0) time = TickCount();
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", time);
  return Cut("<" + Settings.user + "." + DecimalText(counter) + "." + hex + "@" + Settings.site + ">");
}
