/*
 * Routes each question to the installed prompter, or to a silent one that answers at once without
 * showing anything. Notice and Ask both go through Prompts, so a newly installed prompter takes
 * effect with the next call.
 */
#include "base/prompts.h"

namespace {

class SilentPrompter : public Prompter {
 public:
  Answer Ask(std::string_view, std::string_view, Buttons buttons, Icon) override {
    switch (buttons) {
      case Buttons::Ok: return Answer::Ok;
      case Buttons::YesNo:
      case Buttons::YesNoDefaultNo: return Answer::No;
      // The remaining button sets each contain a Cancel button.
      default: return Answer::Cancel;
    }
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
    return false;
  }
};

SilentPrompter silent;
Prompter* current = nullptr;

}  // namespace

Prompter& Prompts() { return current ? *current : silent; }

// Null selects the silent prompter, and null is returned if it was in use. The caller keeps
// ownership.
Prompter* SetPrompter(Prompter* prompter) {
  Prompter* old = current;
  current = prompter;
  return old;
}

void Notice(std::string_view caption, std::string_view text, Icon icon) {
  Prompts().Ask(caption, text, Buttons::Ok, icon);
}

Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon icon) {
  return Prompts().Ask(caption, text, buttons, icon);
}
