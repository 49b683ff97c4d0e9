/*
 * Keeps one QFont built from the shared description and hands it to the viewers, with the text
 * colour read straight from the settings. The font is built on first request and then reused, so
 * code that changes the description has to call MakeViewerFont before the change shows. The dialog
 * path does this itself: it writes the choice into the description, rebuilds the font, stores the
 * colour and then notifies the viewers.
 */
#include "views/viewerfont_qt.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "base/shortstring.h"

namespace {

// A function-local static is constructed on the first call, not during program start.
QFont& FontObject() {
  static QFont font;
  return font;
}
bool fontMade = false;

ViewerFontDialogFn& DialogFn() {
  static ViewerFontDialogFn fn;
  return fn;
}

int ScreenDpi() {
  if (QScreen* s = QGuiApplication::primaryScreen()) return std::max(1, qRound(s->logicalDotsPerInchY()));
  return 96;
}

// The font dialog with a colour choice beside it.
class FontColourDialog : public QDialog {
 public:
  FontColourDialog(QWidget* owner, const QFont& font, const QColor& colour)
      : QDialog(owner), colour_(colour) {
    setObjectName("ViewerFontDialog");
    setWindowTitle("Font");
    auto* layout = new QVBoxLayout(this);
    fonts_ = new QFontDialog(font, this);
    // As a QDialog the font chooser would open as a window of its own; the widget flag makes it a
    // child that the layout can hold. Its own buttons are off so that the outer OK and Cancel
    // decide, and the non-native version is needed for embedding.
    fonts_->setWindowFlags(Qt::Widget);
    fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    fonts_->setAccessibleName("Font");
    layout->addWidget(fonts_);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Colour:", this);
    swatch_ = new QLabel(this);
    swatch_->setFixedSize(48, 20);
    swatch_->setFrameShape(QFrame::Box);
    swatch_->setAccessibleName("Text colour");
    auto* pick = new QPushButton("C&olour...", this);
    pick->setAccessibleName("Choose the text colour");
    row->addWidget(label);
    row->addWidget(swatch_);
    row->addWidget(pick);
    row->addStretch(1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(pick, &QPushButton::clicked, this, [this] {
      QColor c = QColorDialog::getColor(colour_, this, "Text colour");
      // Cancelling the colour dialog returns an invalid colour, which leaves the earlier choice in
      // place.
      if (c.isValid()) {
        colour_ = c;
        ShowSwatch();
      }
    });
    ShowSwatch();
  }
  QFont Font() const { return fonts_->currentFont(); }
  QColor Colour() const { return colour_; }

 private:
  void ShowSwatch() {
    swatch_->setStyleSheet(QString("background-color: %1").arg(colour_.name()));
  }
  QFontDialog* fonts_;
  QLabel* swatch_;
  QColor colour_;
};

}  // namespace

bool HasFixedPitch(const QFont& font) {
  static const QString probe = QStringLiteral("iIl1.,:|!WMmw@_0 ");
  const QFontMetricsF metrics(font);
  const qreal first = metrics.horizontalAdvance(probe.front());
  // Without a positive first width there is nothing to compare with, so the font counts as not
  // fixed.
  if (first <= 0) return false;
  // Widths may differ by one percent of the first, which absorbs rounding: at an advance of 8 the
  // tolerance is 0.08.
  for (QChar c : probe)
    if (std::abs(metrics.horizontalAdvance(c) - first) > first / 100) return false;
  return true;
}

QFont FontFromDescription(const ViewerFontDescription& d) {
  QFont font = QApplication::font();
  if (!d.faceName.empty() && d.faceName != "System")
    font.setFamilies({QString::fromUtf8(d.faceName.data(), static_cast<qsizetype>(d.faceName.size()))});
  // Height -16 gives 16 pixels and height 20 gives 20 * 4 / 5 = 16. Height 1 would come to 0 in
  // integer division, so the result is raised to 1.
  if (d.height < 0)
    font.setPixelSize(std::max(1, -int(d.height)));
  else if (d.height > 0)
    font.setPixelSize(std::max(1, int(d.height) * 4 / 5));  // a cell height holds some leading
  if (d.weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(int(d.weight), 1, 1000)));
  font.setItalic(d.italic != 0);
  font.setUnderline(d.underline != 0);
  font.setStrikeOut(d.strikeOut != 0);
  if ((d.pitchAndFamily & 3) == 1) {
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
  }
  return font;
}

ViewerFontDescription DescriptionFromFont(const QFont& font, const ViewerFontDescription& old) {
  ViewerFontDescription d = old;
  d.faceName = Cut(font.family().toStdString(), 31);
  int pixels = font.pixelSize();
  // A font sized in points reports a pixel size of -1, so the size is worked out from the screen:
  // 12 points at 96 dpi is 12 * 96 / 72 = 16 pixels, stored as -16.
  if (pixels <= 0) pixels = qRound(font.pointSizeF() * ScreenDpi() / 72.0);
  d.height = static_cast<std::int16_t>(-std::clamp(pixels, 1, 32767));
  d.width = 0;
  d.weight = static_cast<std::int16_t>(font.weight());
  d.italic = font.italic() ? 1 : 0;
  d.underline = font.underline() ? 1 : 0;
  d.strikeOut = font.strikeOut() ? 1 : 0;
  // Only the low two bits are replaced, 1 for fixed and 2 for variable pitch; the upper bits keep
  // their old value. FontFromDescription tests the same two bits.
  d.pitchAndFamily = static_cast<std::uint8_t>((d.pitchAndFamily & ~3) | (HasFixedPitch(font) ? 1 : 2));
  return d;
}

void MakeViewerFont() {
  FontObject() = FontFromDescription(ViewerFont.description);
  fontMade = true;
}

QFont ViewerChosenFont() {
  if (!fontMade) MakeViewerFont();
  return FontObject();
}

QFont ViewerDrawFont() {
  if (ViewerFont.fixedPitch) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return ViewerChosenFont();
}

QColor ViewerTextColour() {
  // Red is in the lowest byte: 0x00FF8000 reads as red 0, green 128, blue 255. The top byte is
  // ignored.
  const std::uint32_t v = static_cast<std::uint32_t>(Settings.viewerColour);
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

void SetViewerTextColour(const QColor& c) {
  Settings.viewerColour = static_cast<std::int32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

ViewerFontDialogFn SetViewerFontDialog(ViewerFontDialogFn dialog) {
  ViewerFontDialogFn old = std::move(DialogFn());
  DialogFn() = std::move(dialog);
  return old;
}

bool ChooseViewerFont(QWidget* owner) {
  QFont font = ViewerChosenFont();
  QColor colour = ViewerTextColour();
  bool ok = false;
  if (DialogFn()) {
    ok = DialogFn()(owner, font, colour);
  } else {
    FontColourDialog dialog(owner, font, colour);
    ok = dialog.exec() == QDialog::Accepted;
    if (ok) {
      font = dialog.Font();
      colour = dialog.Colour();
    }
  }
  if (!ok) return false;
  // The chosen font is reduced to the description and built again from it, so the viewers draw
  // what the settings text can hold. The notification comes last, when font and colour are both in
  // place.
  ViewerFont.description = DescriptionFromFont(font, ViewerFont.description);
  MakeViewerFont();
  SetViewerTextColour(colour);
  ViewerFontChanged();
  return true;
}
