// The limit-cycle search: seed files, the guarded boundary-value solve and
// its three outcomes.
#include "solve/limit_cycle.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "model/model.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"

namespace qv {

namespace nm = numeric;

namespace {

using nm::text::isSpace;

// "NaN" with an optional sign, in any letter case: the one word that reads
// as a number whose value is NaN.
bool isNanWord(std::string_view token) {
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.remove_prefix(1);
  if (token.size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(token[0]) == 'n' && lower(token[1]) == 'a' && lower(token[2]) == 'n';
}

// Every number of the file in file order; any other text is an error naming
// the file and its line. The file is closed but not deleted.
std::vector<double> readAllNumbers(const std::string& path) {
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<double> numbers;
  int line = 0;
  while (const auto text = nm::fgets(f)) {
    ++line;
    const std::string_view s = *text;
    std::size_t p = 0;
    while (p < s.size()) {
      while (p < s.size() && isSpace(s[p])) ++p;
      const std::size_t start = p;
      while (p < s.size() && !isSpace(s[p])) ++p;
      if (start == p) break;
      const std::string_view token = s.substr(start, p - start);
      const double v = nm::str2double(token);
      if (std::isnan(v) && !isNanWord(token))
        throw nm::TextFormatError(path + " line " + std::to_string(line) + ": " +
                                  nm::text::quoted(token) + " is not a number.");
      numbers.push_back(v);
    }
  }
  nm::fclose(f);
  return numbers;
}

void reportOutcome(const LimitCycleContext& c, const char* message) {
  if (!c.ReturnMsg) throw std::logic_error("the limit-cycle search has no ReturnMsg writer");
  c.ReturnMsg(message);
}

}  // namespace

void bc(const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { f = ya - yb; }

void bcjac(std::size_t n, const nm::Vec& /*ya*/, const nm::Vec& /*yb*/, nm::Mat& dBCdya,
           nm::Mat& dBCdyb) {
  const auto m = static_cast<Eigen::Index>(n);
  dBCdya = nm::Mat::Identity(m, m);
  dBCdyb = -nm::Mat::Identity(m, m);
}

std::vector<double> ReadSeedTimes(const std::string& path) {
  std::vector<double> times = readAllNumbers(path);
  nm::deleteFile(path);
  return times;
}

numeric::Table ReadSeedRows(const std::string& path, std::size_t n) {
  const std::vector<double> numbers = readAllNumbers(path);
  const std::size_t rest = n == 0 ? numbers.size() : numbers.size() % n;
  if (rest != 0)
    throw nm::TextFormatError(path + ": the last row holds " + std::to_string(rest) + " of the " +
                              std::to_string(n) +
                              " numbers that every row needs (one per output code).");
  numeric::Table rows(0, n);
  for (std::size_t k = 0; n > 0 && k < numbers.size(); k += n)
    rows.appendRow(std::span<const double>(numbers.data() + k, n));
  nm::deleteFile(path);
  return rows;
}

std::vector<double> switchTimes(double HAS_LD, const numeric::Table& LD_DEF,
                                const std::vector<ParamPerturbation>& PARAM_PET) {
  std::vector<double> times = perturbationSwitchTimes(PARAM_PET);
  if (HAS_LD > 0)
    for (std::size_t k = 1; k < LD_DEF.rows(); ++k)
      if (LD_DEF(k, 1) != LD_DEF(k - 1, 1) && !std::isnan(LD_DEF(k, 0))) times.push_back(LD_DEF(k, 0));
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

SearchResult limitCycleSearch(const LimitCycleContext& c, const numeric::OdeSystem& system,
                              numeric::LastWarning& lastwarn, const numeric::BvpOptions& options) {
  const std::size_t n = c.n;
  // The seed and the initial guess.
  const std::vector<double> times = ReadSeedTimes((c.dir / "Time.txt").string());
  const numeric::Table rows = ReadSeedRows((c.dir / "Data.txt").string(), n);
  nm::BvpSolution rinit;
  rinit.x = Eigen::Map<const nm::Vec>(times.data(), static_cast<Eigen::Index>(times.size()));
  rinit.y.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(rows.rows()));
  for (std::size_t k = 0; k < rows.rows(); ++k)
    for (std::size_t j = 0; j < n; ++j)
      rinit.y(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) = rows(k, j);
  // The last warning is cleared: only a warning of this solve decides.
  lastwarn.set("");
  // The guarded solve.
  nm::BvpSolution lc;
  bool useSeed = false;
  try {
    if (n != static_cast<std::size_t>(model::kStates))
      throw std::runtime_error("the search needs the " + std::to_string(model::kStates) +
                               " states as outputs, the output codes number " + std::to_string(n));
    const nm::BcFn bcFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { bc(ya, yb, f); };
    nm::BvpSystem sys;
    sys.f = system.f;
    sys.jacobian = system.jacobian;
    sys.switches = c.switches;
    lc = nm::bvp4c(sys, bcFn, rinit, options, &lastwarn);
    const std::string msgid = lastwarn.identifier();
    if (!msgid.empty()) {
      reportOutcome(c, kCycleNotConverged);
      useSeed = true;
    } else {
      reportOutcome(c, kCycleFound);
    }
  } catch (const std::exception&) {
    reportOutcome(c, kCycleNotFound);
    useSeed = true;
  }
  // The cycle, or the seed as read, replaces the tables. A seed whose rows and
  // times differ in number is written back whole.
  SearchResult out;
  const auto handOver = [&](const std::vector<double>& t, const numeric::Table& r) {
    if (!c.takeCycle) throw std::logic_error("the limit-cycle search has no place for its cycle");
    c.takeCycle(t, r);
    out.points = std::max(t.size(), r.rows());
    if (r.rows() > 0) {
      const auto last = r.row(r.rows() - 1);
      out.lastState.assign(last.begin(), last.end());
    }
  };
  if (useSeed) {
    handOver(times, rows);
  } else {
    std::vector<double> cycleTimes(lc.x.data(), lc.x.data() + lc.x.size());
    numeric::Table cycle(0, n);
    std::vector<double> row(n);
    for (Eigen::Index k = 0; k < lc.x.size(); ++k) {
      for (std::size_t j = 0; j < n; ++j) row[j] = lc.y(static_cast<Eigen::Index>(j), k);
      cycle.appendRow(row);
    }
    handOver(cycleTimes, cycle);
  }
  return out;
}

}  // namespace qv
