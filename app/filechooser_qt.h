// FileChooser (app/choosefile.h) as the platform's file dialog.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/choosefile.h"

// Shows the dialog over the active window, or over the owner when none is active. The guarded
// pointer becomes null when the owner is deleted.
class QtFileChooser : public FileChooser {
 public:
  explicit QtFileChooser(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  bool Choose(const FileChoiceRequest& request, std::string& chosen) override;

 private:
  QPointer<QWidget> owner_;
};
