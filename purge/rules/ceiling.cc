#include "purge/rules/ceiling.h"

#include <algorithm>

#include "purge/rules/user_decision.h"

namespace {

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "1 user" or "N users".
std::string usersText(int32_t count) { return std::to_string(count) + (count == 1 ? " user" : " users"); }

// "the ceiling of 40", with the share it was made from: "the ceiling of 40 (30% of 134)".
std::string theCeiling(const Ceiling& ceiling, const CeilingLook& look) {
  std::string text = "the ceiling of " + std::to_string(ceilingFor(ceiling, look));
  if (ceiling.percent) text += " (" + std::to_string(ceiling.number) + "% of " + std::to_string(look.lookedAt()) + ")";
  return text;
}

// The word read as "N" or "N%", a share of any size.
std::optional<Ceiling> readNumberOrShare(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && isWhiteSpace(word[i])) ++i;
  const size_t digits = i;
  int64_t number = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    number = number * 10 + (word[i] - '0');
    if (number > INT32_MAX) return std::nullopt;
  }
  if (i == digits) return std::nullopt;
  Ceiling ceiling{static_cast<int32_t>(number), false};
  if (i < word.size() && word[i] == '%') {
    ceiling.percent = true;
    ++i;
  }
  while (i < word.size() && isWhiteSpace(word[i])) ++i;
  if (i != word.size()) return std::nullopt;
  return ceiling;
}

}  // namespace

std::optional<Ceiling> readCeiling(std::string_view word) {
  std::optional<Ceiling> ceiling = readNumberOrShare(word);
  if (ceiling && ceiling->percent && ceiling->number > 100) return std::nullopt;
  return ceiling;
}

std::string badCeilingLine(std::string_view word) {
  const std::string quoted = "--most \"" + std::string(word) + "\"";
  const std::optional<Ceiling> share = readNumberOrShare(word);
  if (share && share->percent) return quoted + " is more than 100%";
  return quoted + " is neither a whole number of users (N) nor a share of them (N%)";
}

std::string ceilingWords(const Ceiling& ceiling) {
  return "--most " + std::to_string(ceiling.number) + (ceiling.percent ? "%" : "");
}

void CeilingLook::see(int32_t record, const USERSDATA& user, const PassSettings& settings, bool kept) {
  if (kept) return;
  const UserAction action = decideUser(user, settings);
  // In delete mode every user not locked out and not deleted yet; in undelete mode every
  // deleted user not locked out.
  const bool looked = action != UserAction::kLockedOut && action != UserAction::kAlreadyDeleted &&
                      (settings.deleteMode() || isDeleted(user));
  if (looked) ++lookedAt_;
  if (changesRecord(action)) records_.push_back(record);
}

bool CeilingLook::counted(int32_t record) const {
  return std::binary_search(records_.begin(), records_.end(), record);
}

int32_t ceilingFor(const Ceiling& ceiling, const CeilingLook& look) {
  if (!ceiling.percent) return ceiling.number;
  return static_cast<int32_t>(static_cast<int64_t>(ceiling.number) * look.lookedAt() / 100);
}

bool overCeiling(const Ceiling& ceiling, const CeilingLook& look) { return look.changes() > ceilingFor(ceiling, look); }

std::string overCeilingText(const Ceiling& ceiling, const CeilingLook& look, bool deleteMode, bool preview) {
  return usersText(look.changes()) + " would be " + (deleteMode ? "deleted" : "undeleted") + ", more than " +
         theCeiling(ceiling, look) + (preview ? ": the run would end there, and nothing would be changed"
                                              : ": nothing was changed");
}

std::string withinCeilingText(const Ceiling& ceiling, const CeilingLook& look, bool deleteMode) {
  return usersText(look.changes()) + " would be " + (deleteMode ? "deleted" : "undeleted") + ", within " +
         theCeiling(ceiling, look);
}

std::string leftForNextRunText(int32_t record, std::string_view name, bool deleteMode) {
  return "record " + std::to_string(record) + " (" + std::string(name) + ") would be " +
         (deleteMode ? "deleted" : "undeleted") +
         " now, but was not among the users counted before the pass: left as it is, for the next run";
}
