// Mail filters: 50 rules, half of them regular expressions, on the headers
// of 1,000 fetched messages (each with the fields a delivered message
// carries: several Received lines, To, Cc, List-Id on some).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mail/filters.h"

// Builds 1,000 headers and the text of 50 rules in memory, parses the rules once, then applies
// them to each header in nine timed rounds. Only the Apply calls are inside the clock, so building
// and parsing cost nothing in the figure. The fastest round goes to stdout, the count of messages
// acted on to stderr.
int main() {
  std::vector<MailHeader> headers(1000);
  for (int i = 0; i < 1000; ++i) {
    MailHeader& h = headers[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    for (int k = 0; k < 4; ++k)
      h.Add("Received", "from relay" + std::to_string(k) + ".example.net (relay" + std::to_string(k) +
                            ".example.net [192.0.2." + std::to_string(k) + "]) by mx.example.org with ESMTPS id " +
                            n + "; Mon, 1 Jan 2024 10:00:00 +0000");
    h.Add("From", "\"Sender " + n + "\" <sender" + n + "@host" + std::to_string(i % 37) + ".example>");
    h.Add("To", "me@example.org");
    h.Add("Cc", "team" + std::to_string(i % 11) + "@example.org, other@example.org");
    h.Add("Subject", (i % 3 ? "Re: " : "") + std::string("topic ") + std::to_string(i % 97) + " about the release " + n);
    h.Add("Date", "Mon, 1 Jan 2024 10:00:00 +0000");
    h.Add("Message-ID", "<" + n + ".abc@host.example>");
    if (i % 4 == 0) h.Add("List-Id", "Kestrel users <list" + std::to_string(i % 7) + ".lists.example>");
    h.Add("Content-Type", "text/plain; charset=utf-8");
  }
  std::string text;
  const char* fields[] = {"Subject", "From", "To", "List-Id", "Received"};
  for (int i = 0; i < 25; ++i) {
    const char* field = fields[i % 5];
    // The number runs from 100 to 196: i = 1 gives 37 % 97 + 100 = 137, which stands in the From
    // text "Sender 137". Subject topics end at 96, so the Subject rules search without finding
    // one.
    text += std::string(field) + " matches /(topic|sender) " + std::to_string(i * 37 % 97 + 100) +
            "\\b|^Re: [a-z]+ x" + std::to_string(i) + "$/i -> move Folder " + std::to_string(i) + "\n";
    // No header built above holds "zz", so these rules cost a full search of their field.
    text += std::string(field) + " contains \"zz" + std::to_string(i * 101) + "\" -> " +
            (i % 2 ? "read" : "delete") + "\n";
  }
  std::vector<MailFilters::Problem> problems;
  const MailFilters filters = MailFilters::Parse(text, problems);
  // Each of the 25 turns adds two rules. A mismatch only warns; the figure is still printed.
  if (!problems.empty() || filters.Count() != 50) std::fprintf(stderr, "warning: %zu rules\n", filters.Count());

  double best = 1e18;
  int acted = 0;
  for (int round = 0; round < 9; ++round) {
    const auto start = std::chrono::steady_clock::now();
    int any = 0;
    for (const MailHeader& h : headers) any += filters.Apply(h).Any();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    acted = any;
  }
  std::fprintf(stderr, "messages filed %d\n", acted);
  std::printf("mail.filters_50rules_1000_ms %.2f ms\n", best);
}
