// The font and colour shared by every article viewer, as plain data with the
// "viewer-font" settings text. The window code makes a QFont from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ViewerFontDescription {
  std::int16_t height = 0;  // 0: the face's default size; negative: character height in pixels
  std::int16_t width = 0;
  std::int16_t escapement = 0;
  std::int16_t orientation = 0;
  std::int16_t weight = 0;  // 0 default, 400 normal, 700 bold
  std::uint8_t italic = 0;
  std::uint8_t underline = 0;
  std::uint8_t strikeOut = 0;
  std::uint8_t charSet = 0;
  std::uint8_t outPrecision = 0;
  std::uint8_t clipPrecision = 0;
  std::uint8_t quality = 0;
  std::uint8_t pitchAndFamily = 0;
  std::string faceName = "System";  // at most 31 characters
};

struct ViewerFontState {
  ViewerFontDescription description;
  bool fixedPitch = false;  // draw with the system fixed-pitch font instead
  // The text colour lives in Settings.viewerColour ("viewer-colour").
};

extern ViewerFontState ViewerFont;

// "face,height,width,escapement,orientation,weight,italic,underline,
//  strikeOut,charSet,outPrecision,clipPrecision,quality,pitchAndFamily"
std::string FormatViewerFont();
std::string FormatViewerFont(const ViewerFontDescription& font);
// The face is the text before the first comma (cut to 31); the other commas
// count as blanks; five 16-bit and eight 8-bit numbers (each modulo 256)
// follow, a missing one is 0. A text without commas is all face name.
void ParseViewerFont(std::string_view text);
ViewerFontDescription ParseViewerFontText(std::string_view text);
// Back to face "System" with every number 0 and the toggle off.
void ResetViewerFont();

// Installs FormatViewerFont/ParseViewerFont into SettingsHooks.
void InstallViewerFontHooks();
