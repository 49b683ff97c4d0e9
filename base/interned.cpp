/*
 * Shares equal texts through a pool that maps each text to its number of holders. Constructing
 * from a text or copying adds a holder, moving hands the entry over without touching the count,
 * and Release drops one and erases the entry at zero. An empty text never enters the pool and is
 * represented by a null entry.
 */
#include "base/interned.h"

#include <unordered_map>

namespace {

// is_transparent, together with std::equal_to<>, lets find take a string_view without building a
// std::string.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>& Pool() {
  // Never deleted, so objects destroyed during program exit can still release their entries.
  static auto* pool = new std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>();
  return *pool;
}

const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

InternedText::InternedText(std::string_view text) {
  if (text.empty()) return;
  auto& pool = Pool();
  auto it = pool.find(text);
  if (it == pool.end()) it = pool.emplace(std::string(text), 0).first;
  ++it->second;
  // Elements of an unordered_map keep their address when it rehashes, so this pointer stays valid
  // until the entry is erased.
  entry_ = &*it;
}

InternedText::InternedText(const InternedText& other) : entry_(other.entry_) {
  if (entry_) ++entry_->second;
}

InternedText& InternedText::operator=(const InternedText& other) {
  if (other.entry_) ++other.entry_->second;
  Release();
  entry_ = other.entry_;
  return *this;
}

InternedText& InternedText::operator=(InternedText&& other) noexcept {
  if (this != &other) {
    Release();
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

InternedText::~InternedText() { Release(); }

void InternedText::Release() {
  if (!entry_) return;
  if (--entry_->second == 0) Pool().erase(entry_->first);
  entry_ = nullptr;
}

const std::string& InternedText::Text() const { return entry_ ? entry_->first : EmptyText(); }

std::size_t InternedText::PoolSize() { return Pool().size(); }
