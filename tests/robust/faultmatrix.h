// What the fault-matrix tests of the line protocols share: the wire of one
// cell (a FaultProxy before the real server, with a TLS front before it
// for a TLS cell), the actions a cell is run with, the cell names, the
// errors the engine reports meanwhile, and the files a test looks into.
// Header-only.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "robust/faultproxy.h"
#include "robust/tlsfront.h"
#include "support/testsupport.h"

namespace robust {

// The proxy before the real server whose host and port the environment
// variables `hostVariable` and `portVariable` name. With `tls` the client
// speaks TLS from the first byte to a front (trusted through the test CA),
// which passes the plain conversation through the proxy: the fault breaks
// the TLS stream itself (a cut then comes without close_notify).
class FaultWire {
 public:
  FaultWire(const char* hostVariable, const char* portVariable, bool tls = false)
      : proxy_(RequireEnv(hostVariable), static_cast<std::uint16_t>(std::stoi(RequireEnv(portVariable)))) {
    if (!tls) return;
    TrustTestCa();
    front_ = std::make_unique<TlsFront>(proxy_.Port(), TlsFile("server.pem"), TlsFile("key.pem"));
  }
  FaultWire(const FaultWire&) = delete;
  FaultWire& operator=(const FaultWire&) = delete;

  // Where the client connects: the front for a TLS cell, else the proxy.
  std::string HostText() const { return front_ ? front_->HostText() : proxy_.HostText(); }
  void Arm(const FaultPoint& point, FaultAction action) { proxy_.Arm(point, action); }
  bool Fired() const { return proxy_.Fired(); }
  void DropAll() { proxy_.DropAll(); }

 private:
  FaultProxy proxy_;
  std::unique_ptr<TlsFront> front_;  // goes before the proxy it sends to
};

// Every cell with each way of breaking the wire; a TLS cell is cut or
// stalled (garbage inside a TLS record only ever reads as a broken stream).
inline auto WireActions() {
  return ::testing::Values(FaultAction::Cut, FaultAction::Stall, FaultAction::Corrupt, FaultAction::Overlong);
}
inline auto TlsWireActions() { return ::testing::Values(FaultAction::Cut, FaultAction::Stall); }

template <class Cell>
auto FaultMatrix(const std::vector<Cell>& cells) {
  return ::testing::Combine(::testing::ValuesIn(cells), WireActions());
}
template <class Cell>
auto TlsFaultMatrix(const std::vector<Cell>& cells) {
  return ::testing::Combine(::testing::ValuesIn(cells), TlsWireActions());
}

// A cell is a FaultPoint, or a struct whose `point` is one.
inline const FaultPoint& PointOf(const FaultPoint& point) { return point; }
template <class Cell>
const FaultPoint& PointOf(const Cell& cell) {
  return cell.point;
}

// "<point>_<action>", e.g. "greeting_cut".
template <class Cell>
std::string CellName(const ::testing::TestParamInfo<std::tuple<Cell, FaultAction>>& info) {
  return PointOf(std::get<0>(info.param)).name + "_" + ActionName(std::get<1>(info.param));
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The errors reported while it lives, one a line; the hook before it is
// put back at its end.
class ReportedErrors {
 public:
  ReportedErrors() : old_(SetReportErrorHook([this](std::string_view t) { text += std::string(t) + "\n"; })) {}
  ~ReportedErrors() { SetReportErrorHook(std::move(old_)); }
  ReportedErrors(const ReportedErrors&) = delete;
  ReportedErrors& operator=(const ReportedErrors&) = delete;

  std::string text;

 private:
  TextHook old_;
};

// The paths of the files in `dir` whose names end in `suffix` (all when it
// is empty), hidden ones left out.
inline std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix = "") {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n[0] == '.' || n.size() <= suffix.size()) continue;
      if (n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) names.push_back(dir + "/" + n);
    }
    ::closedir(d);
  }
  return names;
}

// The folder files in the mail directory `mailDir` (which ends in "/").
inline std::vector<std::string> FolderFiles(const std::string& mailDir) {
  return FilesIn(mailDir.substr(0, mailDir.size() - 1), ".MFL");
}

}  // namespace robust
