// Parameter-file lines: each input line is split and applied; the settings
// are then written to a file and read back, which must give the same
// written values (the file is the only place they survive a restart). The
// keys of secure connections and the SMTP login round-trip the same way,
// and a file gains a line for one of them only when its value is set.
#include <set>
#include <string>

#include "base/settings.h"
#include "base/settingsstore.h"
#include "base/textfile.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ResetSettings();
  for (std::string_view line : fuzz::SplitLines(input)) {
    SettingLine split = SplitSettingLine(line);
    FUZZ_CHECK(split.key.size() <= line.size());
    ApplySettingLine(line);
  }
  FUZZ_CHECK(UnscrambleText(ScrambleText(Settings.popPassword)) == Settings.popPassword ||
             Settings.popPassword.find_first_not_of(
                 " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                 "abcdefghijklmnopqrstuvwxyz{|}~\x7f") != std::string::npos);

  // Whole-file form: the raw input as a parameter file, rewritten.
  const std::string path = fuzz::ScratchDir() + "NEWS.PRM";
  fuzz::WriteFile(path, input);
  ResetSettings();
  ReadSettingsFile(path, false);
  std::vector<std::string> keys = WrittenSettingKeys();
  keys.insert(keys.end(), OptionalSettingKeys().begin(), OptionalSettingKeys().end());
  std::vector<std::string> before;
  for (const std::string& key : keys) before.push_back(SettingValueText(key));
  // The optional keys that have a line in the file, as the file is read.
  auto keysInFile = [&path] {
    std::vector<std::string> lines;
    ReadAllLines(path, lines);
    std::set<std::string> keys;
    for (const std::string& line : lines) keys.insert(std::string(SplitSettingLine(line).key));
    std::vector<bool> present;
    for (const std::string& key : OptionalSettingKeys()) present.push_back(keys.count(key) != 0);
    return present;
  };
  const std::vector<bool> inInput = keysInFile();
  if (WriteSettingsFile(path)) {
    const std::vector<bool> inOutput = keysInFile();
    for (std::size_t k = 0; k < OptionalSettingKeys().size(); ++k) {
      std::string value = SettingValueText(OptionalSettingKeys()[k]);
      bool isDefault = value.empty() || value == "0" || value == "\"\"";
      if (!inInput[k] && isDefault) FUZZ_CHECK(!inOutput[k]);
    }
    ResetSettings();
    FUZZ_CHECK(ReadSettingsFile(path, false));
    std::size_t i = 0;
    for (const std::string& key : keys) {
      std::string again = SettingValueText(key);
      if (again != before[i]) {
        std::fprintf(stderr, "key %s: \"%s\" written, \"%s\" read back\n", key.c_str(),
                     before[i].c_str(), again.c_str());
        std::abort();
      }
      ++i;
    }
  }
  return 0;
}
