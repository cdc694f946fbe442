// The limit-cycle search: seed files, the guarded boundary-value solve and
// its three outcomes.
#include "solve/limit_cycle.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "model/equations.hpp"
#include "model/model.hpp"
#include "numeric/text_ops.hpp"
#include "schedule/recorder.hpp"

namespace qv {

namespace nm = numeric;

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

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
        throw nm::TextFormatError(path + " line " + std::to_string(line) + ": \"" +
                                  std::string(token) + "\" is not a number.");
      numbers.push_back(v);
    }
  }
  nm::fclose(f);
  return numbers;
}

// The model as the boundary-value solver sees it, with its switch times.
nm::BvpSystem modelSystem(RunContext& ctx) {
  nm::BvpSystem sys;
  sys.f = [&ctx](double t, const nm::Vec& y, nm::Vec& dydt) { equations(ctx, t, y, dydt); };
  sys.jacobian = [&ctx](double t, const nm::Vec& y, nm::Mat& J) {
    equationsJacobian(ctx, t, y, J);
  };
  sys.switches = switchTimes(ctx.state);
  return sys;
}

void reportOutcome(RunContext& ctx, const char* message) {
  if (!ctx.ReturnMsg) throw std::logic_error("the run context has no ReturnMsg writer");
  ctx.ReturnMsg(message);
}

}  // namespace

void bc(const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { f = ya - yb; }

void bcjac(const RunState& s, const nm::Vec& /*ya*/, const nm::Vec& /*yb*/, nm::Mat& dBCdya,
           nm::Mat& dBCdyb) {
  const auto n = static_cast<Eigen::Index>(s.OPREQUIRED.size());
  dBCdya = nm::Mat::Identity(n, n);
  dBCdyb = -nm::Mat::Identity(n, n);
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

std::vector<double> switchTimes(const RunState& s) {
  std::vector<double> times;
  if (s.HAS_LD > 0)
    for (std::size_t k = 1; k < s.LD_DEF.rows(); ++k)
      if (s.LD_DEF(k, 1) != s.LD_DEF(k - 1, 1)) times.push_back(s.LD_DEF(k, 0));
  for (const ParamPerturbation& r : s.PARAM_PET) {
    if (r.on == r.off) continue;  // never active
    times.push_back(r.on);
    if (r.off > r.on) times.push_back(r.off);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

SearchResult limitCycleSearch(RunContext& ctx, const numeric::BvpOptions& options) {
  RunState& s = ctx.state;
  const std::size_t n = s.OPREQUIRED.size();
  // 1-3: the seed and the initial guess.
  const std::vector<double> times = ReadSeedTimes(ctx.file("Time.txt"));
  const numeric::Table rows = ReadSeedRows(ctx.file("Data.txt"), n);
  nm::BvpSolution rinit;
  rinit.x = Eigen::Map<const nm::Vec>(times.data(), static_cast<Eigen::Index>(times.size()));
  rinit.y.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(rows.rows()));
  for (std::size_t k = 0; k < rows.rows(); ++k)
    for (std::size_t j = 0; j < n; ++j)
      rinit.y(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) = rows(k, j);
  // 4: clear the last warning.
  ctx.lastwarn.set("");
  // 5-6: the guarded solve.
  nm::BvpSolution lc;
  bool useSeed = false;
  try {
    if (n != static_cast<std::size_t>(model::kStates))
      throw std::runtime_error("the search needs the " + std::to_string(model::kStates) +
                               " states as outputs, the output codes number " + std::to_string(n));
    const nm::BcFn bcFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { bc(ya, yb, f); };
    lc = nm::bvp4c(modelSystem(ctx), bcFn, rinit, options, &ctx.lastwarn);
    const std::string msgid = ctx.lastwarn.identifier();
    if (!msgid.empty()) {
      reportOutcome(ctx, kCycleNotConverged);
      useSeed = true;
    } else {
      reportOutcome(ctx, kCycleFound);
    }
  } catch (const std::exception&) {
    reportOutcome(ctx, kCycleNotFound);
    useSeed = true;
  }
  // 7: the cycle or the seed as read replaces the tables.
  if (useSeed) {
    s.TIME_POINTS = numeric::Table(0, 1);
    for (const double t : times) s.TIME_POINTS.appendRow(std::span<const double>(&t, 1));
    s.RESULTS = rows;
  } else {
    s.TIME_POINTS = numeric::Table(0, 1);
    s.RESULTS = numeric::Table(0, n);
    std::vector<double> row(n);
    for (Eigen::Index k = 0; k < lc.x.size(); ++k) {
      s.TIME_POINTS.appendRow(std::span<const double>(&lc.x[k], 1));
      for (std::size_t j = 0; j < n; ++j) row[j] = lc.y(static_cast<Eigen::Index>(j), k);
      s.RESULTS.appendRow(row);
    }
  }
  // The light, temperature and perturbed parameters in force at every row's time.
  if (s.HAS_LD > 0) s.LD_CYCLE = numeric::Table(0, static_cast<std::size_t>(s.HAS_LD));
  if (s.HAS_TEMP > 0) s.TEMP_CYCLE = numeric::Table(0, 1);
  if (!s.PETURBED_PARAMS.empty()) s.PARAMETERS = numeric::Table(0, s.PETURBED_PARAMS.size());
  for (std::size_t r = 0; r < s.TIME_POINTS.rows(); ++r)
    recordInputsInForce(ctx, r, s.TIME_POINTS(r, 0));
  // 8: what the segment loop carries on. A seed whose rows and times differ
  // in number is written back whole.
  SearchResult out;
  out.points = std::max(s.TIME_POINTS.rows(), s.RESULTS.rows());
  if (s.RESULTS.rows() > 0) {
    const auto last = s.RESULTS.row(s.RESULTS.rows() - 1);
    out.lastState.assign(last.begin(), last.end());
  }
  return out;
}

}  // namespace qv
