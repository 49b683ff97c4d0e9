// A line connection whose server is a script: each ReadLine hands out the
// next scripted line (in pieces when it is longer than asked for); once the
// script is used up the connection behaves as one the server closed.
// Written lines are counted and kept (the last few).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/lineconnection.h"

namespace fuzz {

class ScriptConnection : public LineConnection {
 public:
  explicit ScriptConnection(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  bool Open(std::string_view, std::uint16_t) override { return true; }
  void Close() override { closed_ = true; }
  bool ReadLine(std::string& line, std::size_t maximum, bool& complete) override {
    complete = false;
    if (closed_ || next_ >= lines_.size() || ++reads_ > kReadLimit) {
      line = "580 Not connected";
      return false;
    }
    const std::string& l = lines_[next_];
    std::size_t n = std::min(maximum, l.size() - offset_);
    line.assign(l, offset_, n);
    offset_ += n;
    if (offset_ >= l.size()) {
      complete = true;
      ++next_;
      offset_ = 0;
    }
    return true;
  }
  bool ReadData(std::string& line, std::size_t maximum, bool& complete) override {
    return ReadLine(line, maximum, complete);
  }
  bool WriteLine(std::string_view text) override {
    ++writes;
    if (closed_) return false;
    lastWritten = std::string(text);
    return true;
  }
  void Idle() override {}
  bool IsConnected() override { return !closed_ && next_ < lines_.size(); }

  std::size_t writes = 0;
  std::string lastWritten;

 private:
  // A reader that keeps asking a dead connection would loop for ever; the
  // limit turns that into a clean stop (and the caller's loop is then the
  // finding, through the write count).
  static constexpr std::size_t kReadLimit = 1000000;
  std::vector<std::string> lines_;
  std::size_t next_ = 0, offset_ = 0, reads_ = 0;
  bool closed_ = false;
};

// The input as server lines (LF ends a line; a CR before it is dropped).
inline std::vector<std::string> ScriptLines(std::string_view data) {
  std::vector<std::string> lines;
  while (!data.empty()) {
    std::size_t lf = data.find('\n');
    std::string_view l = data.substr(0, lf);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.emplace_back(l);
    if (lf == std::string_view::npos) break;
    data.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace fuzz
