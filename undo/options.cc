#include "undo/options.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "program/options.h"
#include "text/whole_number.h"

namespace {

enum UndoOption { kHelp, kVersion, kDryRun, kQuiet, kRecord };

constexpr OptionWord kOptionWords[] = {
    {"--help", kHelp},      {"-h", kHelp},   {"-?", kHelp},       {"/?", kHelp},  {"--version", kVersion},
    {"--dry-run", kDryRun}, {"-n", kDryRun}, {"--quiet", kQuiet}, {"-q", kQuiet}, {"--record", kRecord, true},
};

// The other words are the journals' paths: a word of two bytes or more that begins with
// '-' is an option, and a path that begins with one follows "--".
constexpr OptionTable kOptions{.words = kOptionWords, .help = kHelp, .version = kVersion, .look = OptionLook::kAnyDash};

// A record number as --record takes it: a whole number (text/whole_number.h) from 1 to
// INT32_MAX.
bool readRecordNumber(std::string_view text, int32_t& number) {
  const std::optional<int32_t> value = wholeNumber(text);
  if (!value || *value < 1) return false;
  number = *value;
  return true;
}

}  // namespace

UndoOptions readUndoOptions(int argc, char** argv) {
  const OptionWords read = readOptionWords(kOptions, argc, argv);
  UndoOptions options;
  options.help = read.help;
  options.version = read.version;
  options.dryRun = read.has(kDryRun);
  options.quiet = read.has(kQuiet);
  options.journals.assign(read.others.begin(), read.others.end());
  options.error = read.error;
  for (const OptionValue& value : read.values) {
    int32_t number = 0;
    if (value.option != kRecord) continue;
    if (readRecordNumber(value.value, number))
      options.records.push_back(number);
    else if (options.error.empty())
      options.error = "--record needs a record number from 1 to 2147483647, not " + std::string(value.value) +
                      dosLineEndHint(value.value);
  }
  std::sort(options.records.begin(), options.records.end());
  if (options.error.empty() && options.journals.empty()) options.error = "no journal named";
  return options;
}

bool recordAskedFor(const UndoOptions& options, uint32_t n) {
  return options.records.empty() ||
         std::binary_search(options.records.begin(), options.records.end(), static_cast<int32_t>(n));
}
