// The rule for repeated lines: a spell per key, one timer for the earliest window's end.
// Touches its spells and its timer.
#include "app/RepeatedLines.h"

#include <algorithm>
#include <vector>

#include "platform/vcl/DeadlineTimer.h"

TRepeatedLines::TRepeatedLines(std::function<void(const std::string& key, int count)> summary,
                               std::chrono::milliseconds window)
    : summary_(std::move(summary)),
      window_(window),
      // Made now rather than when descriptors may have run out.
      timer_(std::make_unique<vcl::TDeadlineTimer>([this] { WindowsEnded(); })) {}

TRepeatedLines::~TRepeatedLines() = default;

bool TRepeatedLines::Note(const std::string& key) {
  const auto found = spells_.find(key);
  if (found != spells_.end()) {
    ++found->second.Count;
    return false;
  }
  spells_.emplace(key, TSpell{TClock::now() + window_, 0});
  Arm();
  return true;
}

void TRepeatedLines::Flush() {
  const auto spells = std::move(spells_);
  spells_.clear();
  timer_->Cancel();
  for (const auto& [key, spell] : spells) {
    if (spell.Count > 0) summary_(key, spell.Count);
  }
}

void TRepeatedLines::WindowsEnded() {
  const auto now = TClock::now();
  std::vector<std::pair<std::string, int>> ended;
  for (auto spell = spells_.begin(); spell != spells_.end();) {
    if (spell->second.Ends > now) {
      ++spell;
      continue;
    }
    if (spell->second.Count == 0) {
      spell = spells_.erase(spell);  // a quiet window ends the spell
      continue;
    }
    ended.emplace_back(spell->first, spell->second.Count);
    spell->second = TSpell{now + window_, 0};
    ++spell;
  }
  Arm();
  // Last: a summary may note lines of its own.
  for (const auto& [key, count] : ended) summary_(key, count);
}

void TRepeatedLines::Arm() {
  if (spells_.empty()) {
    timer_->Cancel();
    return;
  }
  const auto earliest = std::min_element(spells_.begin(), spells_.end(), [](auto& a, auto& b) {
                          return a.second.Ends < b.second.Ends;
                        })->second.Ends;
  if (!timer_->Armed() || timer_->When() != earliest) timer_->FireAt(earliest);
}
