// Texts held once however many entries carry them (the authors of an
// article list: a big group has far fewer posters than articles). Each
// InternedText refers to one shared copy; the copy goes when the last
// InternedText holding it does. Not for use from several threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class InternedText {
 public:
  InternedText() = default;
  explicit InternedText(std::string_view text);
  InternedText& operator=(std::string_view text) { return *this = InternedText(text); }
  InternedText& operator=(const std::string& text) { return *this = InternedText(std::string_view(text)); }
  InternedText& operator=(const char* text) { return *this = InternedText(std::string_view(text)); }
  InternedText(const InternedText& other);
  InternedText(InternedText&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
  InternedText& operator=(const InternedText& other);
  InternedText& operator=(InternedText&& other) noexcept;
  ~InternedText();

  const std::string& Text() const;
  operator const std::string&() const { return Text(); }  // NOLINT
  operator std::string_view() const { return Text(); }    // NOLINT
  bool Empty() const { return entry_ == nullptr; }

  // How many distinct texts are held (for tests).
  static std::size_t PoolSize();

 private:
  void Release();
  std::pair<const std::string, std::size_t>* entry_ = nullptr;  // the text, its holders
};

inline bool operator==(const InternedText& a, std::string_view b) { return a.Text() == b; }
inline bool operator==(const InternedText& a, const std::string& b) { return a.Text() == b; }
inline bool operator==(const InternedText& a, const char* b) { return a.Text() == b; }
inline bool operator==(const InternedText& a, const InternedText& b) { return a.Text() == b.Text(); }
