#include "undo/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

// A record number as --record takes it: decimal digits, 1 to INT32_MAX.
bool readRecordNumber(std::string_view text, int32_t& number) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 1;
}

}  // namespace

UndoOptions readUndoOptions(int argc, char** argv) {
  UndoOptions options;
  bool optionsEnded = false;
  const auto wrong = [&options](std::string why) {
    if (options.error.empty()) options.error = std::move(why);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      options.journals.emplace_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--dry-run" || word == "-n") {
      options.dryRun = true;
    } else if (word == "--record" || word.substr(0, 9) == "--record=") {
      std::string_view value;
      if (word.size() > 8) {
        value = word.substr(9);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        wrong("--record needs a record number");
        continue;
      }
      int32_t number = 0;
      if (readRecordNumber(value, number))
        options.records.push_back(number);
      else
        wrong("--record needs a record number from 1 to 2147483647, not " + std::string(value));
    } else {
      wrong("unknown option " + std::string(word));
    }
  }
  std::sort(options.records.begin(), options.records.end());
  if (options.journals.empty()) wrong("no journal named");
  return options;
}

bool recordAskedFor(const UndoOptions& options, uint32_t n) {
  return options.records.empty() ||
         std::binary_search(options.records.begin(), options.records.end(), static_cast<int32_t>(n));
}
