// Message boxes and input boxes of the engine's questions (base/prompts.h),
// shown as Qt dialogs owned by the program's frame or the active window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "base/prompts.h"

class QtPrompter : public Prompter {
 public:
  // The boxes are owned by `owner` when no other window of the program is active.
  explicit QtPrompter(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon icon) override;
  bool Input(std::string_view caption, std::string_view prompt, std::string& text,
             std::size_t maxLength, bool hidden) override;

 private:
  QWidget* Parent() const;
  QPointer<QWidget> owner_;
};
