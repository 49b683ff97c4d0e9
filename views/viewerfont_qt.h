// The viewers' shared font on screen: the font object made from the
// "viewer-font" description, the fixed-pitch system font the "Format"
// button switches to, the "viewer-colour" text colour, and the font dialog.
#pragma once

#include <QColor>
#include <QFont>

#include <functional>

#include "views/viewerfont.h"

class QWidget;

// The font made from a description: face "System" (or none) is the
// application's font; height 0 keeps the face's default size, a negative
// height is the character height in pixels, a positive one the cell height.
QFont FontFromDescription(const ViewerFontDescription& description);
// The description of a chosen font; the fields a QFont does not carry
// (escapement, character set, precisions, quality) are taken from `old`.
ViewerFontDescription DescriptionFromFont(const QFont& font, const ViewerFontDescription& old);

// Whether the font is fixed pitch, judged from what it draws: every
// character of a probe set (narrow and wide letters, digits, punctuation,
// the blank) advances by the same width. The font's own flag is not
// trusted: some monospaced faces do not set it, and some fixed-pitch
// system fonts resolve to such a face.
bool HasFixedPitch(const QFont& font);

// Makes the font object again from ViewerFont.description.
void MakeViewerFont();
// The chosen font (units come from it even while the toggle is set).
QFont ViewerChosenFont();
// The font viewers draw with: the fixed-pitch system font while
// ViewerFont.fixedPitch is set, else the chosen one.
QFont ViewerDrawFont();

// "viewer-colour" (0x00BBGGRR) as a colour, and back.
QColor ViewerTextColour();
void SetViewerTextColour(const QColor& colour);

// The font dialog: the font and its effects (underline, strike-out) and the
// text colour, started from the viewer font. On OK the new font and colour
// are taken and every viewer is laid out again and repainted; Cancel
// changes nothing. Returns whether OK was pressed.
bool ChooseViewerFont(QWidget* owner);

// The dialog behind ChooseViewerFont; tests replace it. It edits `font` and
// `colour` in place and answers whether OK was pressed. Returns the one
// replaced (null means the real dialog).
using ViewerFontDialogFn = std::function<bool(QWidget* owner, QFont& font, QColor& colour)>;
ViewerFontDialogFn SetViewerFontDialog(ViewerFontDialogFn dialog);

// Tells every viewer that the font, the toggle or the colour changed.
void ViewerFontChanged();
