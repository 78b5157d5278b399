/*
 * Limits how many users one run may change. A word such as 40 or 30% becomes a Ceiling, a
 * CeilingLook is fed the records one by one and collects those whose users the pass would change,
 * and the two are then compared. A share has a final value only once the look has seen every
 * record, since it is taken of the look's own total. The texts that report the outcome compute the
 * limit through the same function as the comparison, so they cannot disagree with it.
 */
#include "purge/rules/ceiling.h"

#include <algorithm>

#include "purge/rules/user_decision.h"
#include "text/whole_number.h"

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "1 user" or "N users".
std::string usersText(int32_t count) { return std::to_string(count) + (count == 1 ? " user" : " users"); }

// "the ceiling of 40", with the share it was made from: "the ceiling of 40 (30% of 134)".
std::string theCeiling(const Ceiling& ceiling, const CeilingLook& look) {
  std::string text = "the ceiling of " + std::to_string(ceilingFor(ceiling, look));
  if (ceiling.percent) text += " (" + std::to_string(ceiling.number) + "% of " + std::to_string(look.lookedAt()) + ")";
  return text;
}

// The word as a whole number, or as one with '%' right behind its digits, of any sign
// and share; nothing for anything else.
std::optional<Ceiling> readNumberOrShare(std::string_view word) {
  std::string_view number = word;
  while (!number.empty() && isWhiteSpace(number.back())) number.remove_suffix(1);
  const bool percent = !number.empty() && number.back() == '%';
  if (percent) {
    number.remove_suffix(1);
    // A digit must stand directly before the sign, so "%" and "30 %" are refused here; the latter
    // would otherwise go on as "30" with a blank behind it.
    if (number.empty() || number.back() < '0' || number.back() > '9') return std::nullopt;
  }
  const std::optional<int32_t> value = wholeNumber(number);
  if (!value) return std::nullopt;
  return Ceiling{*value, percent};
}

}  // namespace

std::optional<Ceiling> readCeiling(std::string_view word) {
  std::optional<Ceiling> ceiling = readNumberOrShare(word);
  // The range is checked here and not while reading, so that badCeilingLine can still see the
  // number it complains of: -5 and 101% can be read, but are refused.
  if (ceiling && (ceiling->number < 0 || (ceiling->percent && ceiling->number > 100))) return std::nullopt;
  return ceiling;
}

std::string badCeilingLine(std::string_view word) {
  const std::optional<Ceiling> read = readNumberOrShare(word);
  const std::string quoted = "--most \"" + std::string(word) + "\"";
  if (read && read->number < 0) return quoted + " is negative: a ceiling is a number of users, or a share of them";
  // ceilingOption asks only about refused words, so a share that was read and is not negative must
  // be above 100.
  if (read && read->percent) return quoted + " is more than 100%";
  return notWholeNumberLine("--most", word, leadingDigitsValue(word));
}

CeilingOption ceilingOption(const std::vector<std::string_view>& values) {
  CeilingOption option;
  if (values.size() > 1) {
    // Refused even when both values are the same; neither is read.
    option.error = "--most is given more than once";
  } else if (values.size() == 1) {
    option.ceiling = readCeiling(values.front());
    if (!option.ceiling) option.error = badCeilingLine(values.front());
  }
  return option;
}

std::string ceilingWords(const Ceiling& ceiling) {
  return "--most " + std::to_string(ceiling.number) + (ceiling.percent ? "%" : "");
}

void CeilingLook::see(int32_t record, const USERSDATA& user, const PassSettings& settings, bool kept) {
  // Leaving before both counts keeps such a user out of the base of a share as well.
  if (kept) return;
  const UserAction action = decideUser(user, settings);
  // In delete mode every user not locked out and not deleted yet; in undelete mode every
  // deleted user not locked out.
  const bool looked = action != UserAction::kLockedOut && action != UserAction::kAlreadyDeleted &&
                      (settings.deleteMode() || isDeleted(user));
  // Users skipped for their security level, or kept by the rules, are not excluded, so in delete
  // mode they enlarge the base of a share.
  if (looked) ++lookedAt_;
  if (changesRecord(action)) records_.push_back(record);
}

// The binary search needs see to have been called in ascending record order; otherwise a counted
// record could be missed.
bool CeilingLook::counted(int32_t record) const { return std::binary_search(records_.begin(), records_.end(), record); }

int32_t ceilingFor(const Ceiling& ceiling, const CeilingLook& look) {
  if (!ceiling.percent) return ceiling.number;
  // The product is formed in 64 bits, as 100 times a large count can exceed 32. For 30% of 134 it
  // is 4020, which gives 40; 30% of 3 gives 0, and then no change is allowed.
  return static_cast<int32_t>(static_cast<int64_t>(ceiling.number) * look.lookedAt() / 100);
}

// Reaching the ceiling exactly is allowed: with 40, 40 changes go on and 41 do not.
bool overCeiling(const Ceiling& ceiling, const CeilingLook& look) { return look.changes() > ceilingFor(ceiling, look); }

std::string overCeilingText(const Ceiling& ceiling, const CeilingLook& look, bool deleteMode, bool preview) {
  return usersText(look.changes()) + " would be " + (deleteMode ? "deleted" : "undeleted") + ", more than " +
         theCeiling(ceiling, look) +
         (preview ? ": the run would end there, and nothing would be changed" : ": nothing was changed");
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
