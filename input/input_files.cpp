// Readers of the run's input files.
#include "input/input_files.hpp"

#include <algorithm>
#include <utility>

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"

namespace qv {

namespace nm = numeric;

namespace {

// The keys ReadSettings knows, in the order the README lists them.
constexpr std::string_view kKeys[] = {"solver", "relt", "abst", "maxStep", "refine",
                                      "NMax",   "period", "envFile"};

// Warnings of one Settings.txt beyond these are counted, not listed.
constexpr std::size_t kMaxSettingWarnings = 10;

// The result is a view into the caller's text, so that text must outlive it. Text made only of
// blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && nm::text::isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && nm::text::isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool sameLetters(std::string_view a, std::string_view b) {
  // Equal lengths are what keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  // Folds A to Z only, so the comparison does not depend on the locale.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The match is exact, as in settingsOf: "Relt" and "relt " are both unknown here and set nothing
// there.
bool isKnown(std::string_view key) {
  for (const std::string_view k : kKeys)
    if (key == k) return true;
  return false;
}

// The known key an unknown one comes close to (the same but for blanks
// around it or the letter case), or empty.
std::string_view meantKey(std::string_view key) {
  const std::string_view bare = trimmed(key);
  for (const std::string_view k : kKeys)
    if (sameLetters(bare, k)) return k;
  return {};
}

// What is wrong with a line whose key comes close to the known key meant,
// and how it is written: `the blank before "=" is part of the key; write
// solver=ode45`.
std::string whatIsWrong(const SettingLine& l, std::string_view meant) {
  // Callers pass only keys that isKnown refuses and meantKey matches, so a blank or a letter case
  // differs and why ends up non-empty.
  std::string why;
  if (!l.key.empty() && nm::text::isSpace(l.key.back()))
    why = "the blank before \"=\" is part of the key";
  else if (trimmed(l.key) != l.key)
    why = "the blank at the start of the line is part of the key";
  // Blanks are taken off first, so this part speaks of letter case alone. The key "Relt " gets
  // both reasons joined by "and", while "relt " gets only the one about the blank.
  if (trimmed(l.key) != meant) why += std::string(why.empty() ? "" : " and ") + "keys are case-sensitive";
  const std::string value(trimmed(l.value));
  return why + "; write " + std::string(meant) + "=" + nm::text::shown(value);
}

std::string keyList() {
  std::string list;
  for (const std::string_view k : kKeys) list += std::string(list.empty() ? "" : ", ") + std::string(k);
  return list;
}

}  // namespace

// Searches from the end, so of several near misses for key the last one is quoted.
std::string lineMeaning(const std::vector<SettingLine>& lines, std::string_view key) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Known keys must be skipped explicitly: meantKey matches them too, and whatIsWrong would have
    // no reason to give.
    if (isKnown(it->key) || meantKey(it->key) != key) continue;
    return " (the line " + nm::text::quoted(it->key + "=" + it->value) + ": " + whatIsWrong(*it, key) + ")";
  }
  return "";
}

// Only the last line of key is judged, because that is the one settingsOf keeps: relt=1x followed
// by relt=1e-6 gives an empty result.
std::string notANumber(const std::vector<SettingLine>& lines, std::string_view key) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->key != key) continue;
    double v = 0;
    if (nm::text::isNumber(trimmed(it->value), v)) return "";
    return "Settings.txt: " + it->key + "=" + nm::text::shown(it->value) + " is not a number";
  }
  return "";
}

std::vector<SettingLine> ReadSettingLines(const std::string& path, numeric::Warnings* warnings) {
  // The first conversion stops at the first "=", %*c drops that character and the last conversion
  // takes the rest, so envFile=a=b gives the key envFile and the value a=b.
  const nm::TextReadResult rd = nm::textread(path, "%[^=]%*c%[^\n]");
  const auto& keys = rd.columns[0].texts;
  const auto& vals = rd.columns[1].texts;
  std::vector<SettingLine> lines;
  lines.reserve(keys.size());
  // Index i must mean the same line in keys, vals and rd.lines. Unknown keys are kept as well,
  // since lineMeaning looks for near misses among them.
  for (std::size_t i = 0; i < keys.size(); ++i) lines.emplace_back(keys[i], vals[i], rd.lines[i]);
  if (warnings) {
    // Lines that set nothing, in file order: unknown keys and lines without "=".
    std::vector<std::pair<int, std::string>> ignored;
    for (const SettingLine& l : lines) {
      if (isKnown(l.key)) continue;
      const std::string_view meant = meantKey(l.key);
      ignored.emplace_back(l.line, "unknown key " + nm::text::shown(l.key) + " is ignored: " +
                                       (meant.empty() ? "the keys are " + keyList()
                                                      : whatIsWrong(l, meant)));
    }
    for (std::size_t k = 0; k < rd.skipped.size(); ++k)
      ignored.emplace_back(rd.skippedLines[k],
                           nm::text::quoted(rd.skipped[k]) + " holds no \"=\" and is ignored");
    // Unknown keys and lines without "=" were appended as two separate groups; sorting by line
    // number merges them before the limit is applied, so the warnings listed are the earliest in
    // the file.
    std::sort(ignored.begin(), ignored.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < ignored.size() && k < kMaxSettingWarnings; ++k)
      warnings->push_back(path + " line " + std::to_string(ignored[k].first) + ": " + ignored[k].second);
    // With 13 ignored lines, ten are listed and this adds one warning that counts the other 3.
    if (ignored.size() > kMaxSettingWarnings)
      warnings->push_back(path + ": " + std::to_string(ignored.size() - kMaxSettingWarnings) +
                          " more lines are ignored (unknown keys or no \"=\")");
  }
  return lines;
}

// Each assignment overwrites the one before, which is how the last line of a key wins. Text values
// are stored exactly as given, blanks included.
Settings settingsOf(const std::vector<SettingLine>& lines, const std::string& path) {
  Settings s;
  for (const SettingLine& l : lines) {
    const std::string& k = l.key;
    const std::string& val = l.value;
    if (k == "maxStep") {
      s.maxStep = nm::str2double(val);
    } else if (k == "relt") {
      s.relt = nm::str2double(val);
    } else if (k == "abst") {
      s.abst = nm::str2double(val);
    } else if (k == "refine") {
      s.refine = nm::str2double(val);
    } else if (k == "solver") {
      s.solver = val;
    } else if (k == "NMax") {
      s.NMax = val;
    } else if (k == "envFile") {
      s.envFile = val;
    } else if (k == "period") {
      // Checked only after the loop, so an earlier bad period is forgiven when a later line says
      // free. The comparison is exact: "free " with a trailing blank is refused.
      s.period = val;
    }
  }
  // A value other than "free" would otherwise silently mean the seed's span.
  if (s.period && *s.period != "free")
    throw nm::TextFormatError(path + ": period=" + nm::text::quoted(*s.period) +
                              " is not known (period=free finds the period; without the key "
                              "it is the seed's span).");
  return s;
}

Settings ReadSettings(const std::string& path, bool consume, numeric::Warnings* warnings) {
  const Settings s = settingsOf(ReadSettingLines(path, warnings), path);
  // Comes last because both the reading and the period check can throw, and the user's file must
  // survive that.
  if (consume) nm::deleteFile(path);
  return s;
}

// The range is not checked here: 0 or 33 comes back like any other integer, and
// model::isOutputCode is the test for 1..32.
std::vector<double> ReadOutputCodes(const std::string& path) {
  return nm::textread(path, "%d").columns[0].numbers;
}

std::vector<double> ReadNumbers(const std::string& path, bool consume) {
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<double> values = nm::fscanf(f, "%f");
  nm::fclose(f);
  // Reached even when reading stopped early: for "1 2 x 3" the caller gets 1 and 2, and the file
  // is deleted with no sign that text was left over.
  if (consume) nm::deleteFile(path);
  return values;
}

// An empty file and an absent one differ: the first gives an empty list, the second nullopt.
std::optional<std::vector<std::string>> ReadVern(const std::string& path, bool consume,
                                                 numeric::Warnings* warnings) {
  if (nm::exist(path, "file") != 2) {
    nm::warnIfNotAFile(path, "no Vern.txt is written back", warnings);
    return std::nullopt;
  }
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<std::string> lines;
  while (!nm::feof(f)) {
    auto line = nm::fgets(f);
    // feof can still be false when no line is left, so the result must be tested before it is
    // dereferenced.
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  nm::fclose(f);
  if (consume) nm::deleteFile(path);
  return lines;
}

}  // namespace qv
