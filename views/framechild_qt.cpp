/*
 * Builds the permanent child windows and holds the single hooks record that every caller of
 * FrameHooks shares. The plain shell's constructor delegates to the OwnLayout one, which creates
 * the status line without placing it.
 */
#include "views/framechild_qt.h"

#include <QLabel>
#include <QVBoxLayout>

#include "views/displaytext_qt.h"

FrameHooksRecord& FrameHooks() {
  static FrameHooksRecord hooks;
  return hooks;
}

// ---------------------------------------------------------------------------

FrameChild::FrameChild(const QString& title, OwnLayout, QWidget* parent)
    : QWidget(parent), status_(new QLabel(this)) {
  setWindowTitle(title);
  status_->setObjectName("statusLine");
  status_->setAccessibleName("Status");
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setFrameShadow(QFrame::Sunken);
  // Plain text keeps QLabel from reading markup in a status as formatting.
  status_->setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::StrongFocus);
}

FrameChild::FrameChild(const QString& title, QWidget* parent)
    : FrameChild(title, OwnLayout{}, parent) {
  body_ = new QWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stretch of 1 gives the body all spare height.
  layout->addWidget(body_, 1);
  layout->addWidget(StatusLine());
}

void FrameChild::ShowStatus(std::string_view text) {
  status_->setText(TextFromBytes(text));
}
