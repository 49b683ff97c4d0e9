/*
 * Owns a compiled PCRE2 pattern together with the match data and match context it runs with, kept
 * as void pointers so that users of the header do not need pcre2.h. Between calls the three are
 * either all set or all null: Compile builds them together, moving hands them over together, and
 * Free releases them.
 */
#include "text/regexpattern.h"

// Must precede the include: it makes the unsuffixed pcre2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <utility>

namespace {

// The work one match may do before it counts as no match.
constexpr std::uint32_t kMatchLimit = 200000;
// Bounds the interpreter only; JIT code ignores the depth limit.
constexpr std::uint32_t kDepthLimit = 5000;

}  // namespace

RegexPattern::~RegexPattern() { Free(); }

RegexPattern::RegexPattern(RegexPattern&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      match_(std::exchange(other.match_, nullptr)),
      context_(std::exchange(other.context_, nullptr)) {}

RegexPattern& RegexPattern::operator=(RegexPattern&& other) noexcept {
  if (this != &other) {
    Free();
    code_ = std::exchange(other.code_, nullptr);
    match_ = std::exchange(other.match_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void RegexPattern::Free() {
  if (context_) pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  if (match_) pcre2_match_data_free(static_cast<pcre2_match_data*>(match_));
  if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
  // Nulling the pointers lets Free run again, as it does when the destructor follows a failed
  // Compile.
  code_ = match_ = context_ = nullptr;
}

bool RegexPattern::Compile(std::string_view pattern, std::uint32_t flags, std::string& why) {
  // The old pattern goes first, so after a failure the object is uncompiled rather than still
  // matching the former pattern.
  Free();
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::uint32_t options = 0;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kUtf8) options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    why = "the regular expression is not valid (" + std::string(reinterpret_cast<char*>(message)) + ")";
    return false;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter when JIT is not to be had
  code_ = code;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  match_ = match;
  context_ = context;
  if (!match || !context) {
    why = "the regular expression cannot be used (no memory)";
    // All three pointers are already stored, so this also releases the code and whichever of the
    // other two was made.
    Free();
    return false;
  }
  pcre2_set_match_limit(context, kMatchLimit);
  pcre2_set_depth_limit(context, kDepthLimit);
  return true;
}

// Although const, this writes to the shared match data, so one object must not be matched from two
// threads at once.
bool RegexPattern::Matches(std::string_view text) const {
  if (!code_) return false;
  // A limit reached (or any other failure) is no match.
  return pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                     0, static_cast<pcre2_match_data*>(match_), static_cast<pcre2_match_context*>(context_)) >= 0;
}
