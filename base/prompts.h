// Questions and notices the engine asks of the user: message boxes with a
// caption, a text, buttons and an icon, and a one-line input box. The
// windows install a prompter that shows real boxes; tests install a
// scripted one. Without a prompter every box is answered as if the user
// had pressed its last button (OK, Cancel or No) and inputs are cancelled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class Icon { None, Information, Warning, Question, Exclamation };
// YesNoDefaultNo: Yes and No with No as the default button (Enter), for a
// question whose Yes gives something away.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, YesNoDefaultNo };
enum class Answer { Ok, Cancel, Yes, No, Retry };

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual Answer Ask(std::string_view caption, std::string_view text, Buttons buttons,
                     Icon icon) = 0;
  // A one-line input box. `text` holds the initial text and receives the
  // answer; false when the user cancelled. `hidden` shows asterisks.
  virtual bool Input(std::string_view caption, std::string_view prompt, std::string& text,
                     std::size_t maxLength, bool hidden) = 0;
};

// The installed prompter (never null). Returns the one replaced.
Prompter& Prompts();
Prompter* SetPrompter(Prompter* prompter);

// A box with an OK button only.
void Notice(std::string_view caption, std::string_view text, Icon icon = Icon::Warning);
Answer Ask(std::string_view caption, std::string_view text, Buttons buttons,
           Icon icon = Icon::Question);
