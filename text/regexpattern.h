// A regular expression (PCRE2, JIT-compiled where the machine allows) for
// the rules files: compiled once, matched against many texts from outside.
// A match does a bounded amount of work: a pattern that would backtrack
// without end on a hostile text counts as no match there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class RegexPattern {
 public:
  enum Flags : std::uint32_t {
    kCaseless = 1,
    // The texts are UTF-8 (a byte that is not is matched as no character
    // rather than failing the match); without it they are bytes.
    kUtf8 = 2,
  };

  RegexPattern() = default;
  ~RegexPattern();
  RegexPattern(const RegexPattern&) = delete;
  RegexPattern& operator=(const RegexPattern&) = delete;
  RegexPattern(RegexPattern&& other) noexcept;
  RegexPattern& operator=(RegexPattern&& other) noexcept;

  // False, with `why` ("the regular expression is not valid (...)"), when
  // the pattern cannot be compiled.
  bool Compile(std::string_view pattern, std::uint32_t flags, std::string& why);
  bool Compiled() const { return code_ != nullptr; }
  // Whether the pattern matches somewhere in `text`; false when it is not
  // compiled or the work limit was reached.
  bool Matches(std::string_view text) const;

 private:
  void Free();
  void* code_ = nullptr;     // pcre2_code
  void* match_ = nullptr;    // pcre2_match_data
  void* context_ = nullptr;  // pcre2_match_context
};
