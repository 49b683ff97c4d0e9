/*
 * Turns the shared viewer font into settings text and back, and plugs both directions into the
 * settings hooks. Parsing and resetting change the plain data only; a QFont already made from it
 * stays as it was until MakeViewerFont runs.
 */
#include "views/viewerfont.h"

#include "base/settings.h"
#include "base/shortstring.h"

ViewerFontState ViewerFont;

std::string FormatViewerFont(const ViewerFontDescription& f) {
  std::string out = Cut(f.faceName, 31);
  // The casts give the list a single element type. The order here has to match the two pointer
  // tables in ParseViewerFontText.
  for (int v : {int(f.height), int(f.width), int(f.escapement), int(f.orientation), int(f.weight),
                int(f.italic), int(f.underline), int(f.strikeOut), int(f.charSet), int(f.outPrecision),
                int(f.clipPrecision), int(f.quality), int(f.pitchAndFamily)}) {
    out += ',';
    out += std::to_string(v);
  }
  return out;
}

std::string FormatViewerFont() { return FormatViewerFont(ViewerFont.description); }

ViewerFontDescription ParseViewerFontText(std::string_view text) {
  ViewerFontDescription f;
  std::size_t comma = text.find(',');
  f.faceName = Cut(text.substr(0, comma), 31);
  std::string rest = comma == std::string_view::npos ? std::string() : std::string(text.substr(comma + 1));
  for (char& c : rest)
    if (c == ',') c = ' ';
  std::string_view r = rest;
  // Each call consumes from the shared view `r`, so call order decides the field:
  // "Arial,20,0,0,0,700,1" gives height 20, weight 700, italic 1 and 0 for the rest.
  auto next = [&r]() -> long long {
    r = TrimLeadingBlanks(r);
    return TakeLenientNumber(r);
  };
  std::int16_t* wide[] = {&f.height, &f.width, &f.escapement, &f.orientation, &f.weight};
  for (std::int16_t* p : wide) *p = static_cast<std::int16_t>(next());
  std::uint8_t* narrow[] = {&f.italic,       &f.underline,     &f.strikeOut, &f.charSet,
                            &f.outPrecision, &f.clipPrecision, &f.quality,   &f.pitchAndFamily};
  for (std::uint8_t* p : narrow) *p = static_cast<std::uint8_t>(next() & 0xff);
  return f;
}

void ParseViewerFont(std::string_view text) { ViewerFont.description = ParseViewerFontText(text); }

void ResetViewerFont() { ViewerFont = ViewerFontState{}; }

void InstallViewerFontHooks() {
  SettingsHooks.viewerFontText = [] { return FormatViewerFont(); };
  SettingsHooks.setViewerFont = [](std::string_view text) { ParseViewerFont(text); };
}
