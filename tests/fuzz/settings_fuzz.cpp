// Parameter-file lines: each input line is split and applied; the settings
// are then written to a file and read back, which must give the same
// written values (the file is the only place they survive a restart).
#include <string>

#include "app/settings.h"
#include "app/settingsstore.h"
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
  std::vector<std::string> before;
  for (const std::string& key : WrittenSettingKeys()) before.push_back(SettingValueText(key));
  if (WriteSettingsFile(path)) {
    ResetSettings();
    FUZZ_CHECK(ReadSettingsFile(path, false));
    std::size_t i = 0;
    for (const std::string& key : WrittenSettingKeys()) {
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
