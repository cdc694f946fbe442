// The shared initial-value driver: spans in both directions, MaxStep, Refine,
// landing on the end, the output function protocol, option checks, failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numeric/methods.hpp"
#include "testing/numeric_methods.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::vec;

// Acts on each component by itself, so the length of the start vector sets the size of the system:
// the tests use it with one and with two components. The second member, the Jacobian, is left
// empty, so methods that need one have to manage without it.
OdeSystem decay() {
  return {[](double, const Vec& y, Vec& dy) { dy = -y; }, {}};
}

// y' = cos(t) y, y(0) = 1: y = exp(sin t).
OdeSystem expSin() {
  return {[](double t, const Vec& y, Vec& dy) { dy = std::cos(t) * y; }, {}};
}

// Every initial-value method of the registry runs the same driver tests; one
// whose factory gives no stepper fails them.
class Driver : public ::testing::TestWithParam<std::string> {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so a method without a stepper
  // fails here, before any solve is tried.
  void SetUp() override {
    ASSERT_TRUE(makeStepper(GetParam())) << GetParam() << " has no stepper";
  }
};

TEST_P(Driver, LandsExactlyOnTheEndInBothDirections) {
  // The spans run forwards, backwards, and from a negative start across zero to 7.3, which has no
  // exact double.
  for (auto span : {std::array<double, 2>{0, 10}, std::array<double, 2>{10, 5},
                    std::array<double, 2>{-3, 7.3}}) {
    // Start values lie on the curve exp(sin t), so the same formula is the exact answer for every
    // span: from -3 the solve starts at exp(sin(-3)), about 0.868.
    auto res = solveIvp(GetParam(), expSin(), span, vec({std::exp(std::sin(span[0]))}),
                        odeset({{"RelTol", 1e-8}, {"AbsTol", 1e-10}}));
    ASSERT_GE(res.t.size(), 2u);
    EXPECT_EQ(res.t.front(), span[0]);
    // Compared exactly: a sum of steps that misses the end by a single rounding fails.
    EXPECT_EQ(res.t.back(), span[1]);
    EXPECT_EQ(res.r.rows(), static_cast<Eigen::Index>(res.t.size()));
    // The product is positive when a time moves towards the end: on {10, 5} both factors are
    // negative. A repeated time gives 0 and fails too.
    for (std::size_t k = 1; k < res.t.size(); ++k)
      EXPECT_GT((res.t[k] - res.t[k - 1]) * (span[1] - span[0]), 0) << "times must be monotone";
    // Accuracy here only checks the right problem was solved; order-2 methods
    // reach about RelTol^(2/3).
    EXPECT_NEAR(res.r(res.r.rows() - 1, 0), std::exp(std::sin(span[1])), 2e-5);
  }
}

TEST_P(Driver, HonoursMaxStep) {
  for (double maxStep : {0.5, 0.1, 0.0371}) {
    // Refine 1 makes each row one step, so the gaps between times are the steps themselves. With
    // more points per step the gaps would be fractions, and too long a step could pass.
    auto res = solveIvp(GetParam(), decay(), {0, 3}, vec({1.0}),
                        odeset({{"MaxStep", maxStep}, {"Refine", 1.0}, {"RelTol", 1e-3}}));
    for (std::size_t k = 1; k < res.t.size(); ++k)
      EXPECT_LE(res.t[k] - res.t[k - 1], maxStep * (1 + 1e-12));
    // A cap on the step is also a floor on their number: 3 / 0.0371 is about 80.9, so at least 80
    // are required. Rounding down leaves room when the cap divides the span.
    EXPECT_GE(static_cast<double>(res.stats.steps), std::floor(3 / maxStep));
  }
}

TEST_P(Driver, RefineGivesEquallySpacedInterpolatedPoints) {
  for (int refine : {1, 2, 4, 7}) {
    auto res = solveIvp(GetParam(), expSin(), {0, 6}, vec({1.0}),
                        odeset({{"Refine", double(refine)}, {"RelTol", 1e-9}, {"AbsTol", 1e-12}}));
    // One row for the start and refine rows for each accepted step: 10 steps with Refine 4 give 41
    // rows. Rejected attempts must not be counted in steps.
    ASSERT_EQ(res.t.size(), std::size_t(1 + refine * res.stats.steps));
    // k visits the rows where steps begin, 0, 4, 8 and so on for Refine 4, and stops while a whole
    // step still lies ahead. The rows between are the interpolated ones; with Refine 1 there are
    // none.
    for (std::size_t k = 0; k + refine < res.t.size(); k += refine) {
      const double h = res.t[k + refine] - res.t[k];
      for (int j = 1; j < refine; ++j) {
        EXPECT_NEAR(res.t[k + j], res.t[k] + h * j / refine, 1e-13);
        EXPECT_NEAR(res.r(Eigen::Index(k + j), 0), std::exp(std::sin(res.t[k + j])), 2e-5);
      }
    }
  }
}

TEST_P(Driver, CallsTheOutputFunctionOncePerPoint) {
  struct Call {
    double t;
    std::string flag;
  };
  std::vector<Call> calls;
  OutputFcn fn = [&](double t, const Vec& y, const std::string& flag) {
    EXPECT_EQ(y.size(), 2);
    calls.push_back({t, flag});
    return 0;
  };
  // The second solve must open with "init" again, so nothing of the output protocol may carry over
  // from the first.
  for (int solve = 0; solve < 2; ++solve) {
    calls.clear();
    auto res = solveIvp(GetParam(), decay(), {1, 4}, vec({1.0, 2.0}),
                        odeset({{"OutputFcn", fn}, {"Refine", 3.0}}));
    // The "init" call stands for row 0, each later row has one call with an empty flag, and "done"
    // comes on top: 5 rows make 6 calls.
    ASSERT_EQ(calls.size(), res.t.size() + 1);
    EXPECT_EQ(calls.front().flag, "init");
    EXPECT_EQ(calls.front().t, 1);
    for (std::size_t k = 1; k < res.t.size(); ++k) {
      EXPECT_EQ(calls[k].flag, "");
      EXPECT_EQ(calls[k].t, res.t[k]);
    }
    EXPECT_EQ(calls.back().flag, "done");
  }
}

TEST_P(Driver, StopsWhenTheOutputFunctionAsks) {
  int points = 0;
  OutputFcn fn = [&](double, const Vec&, const std::string& flag) {
    // Only calls with an empty flag count, so "init" is left out. The third such call returns 1,
    // which leaves the start and three points, 4 rows. At ode45's default of four points per step
    // this stops inside a step, and the step's last point must be dropped.
    if (flag.empty()) ++points;
    return points >= 3 ? 1 : 0;
  };
  auto res = solveIvp(GetParam(), decay(), {0, 100}, vec({1.0}), odeset({{"OutputFcn", fn}}));
  EXPECT_EQ(res.t.size(), 4u);
  EXPECT_LT(res.t.back(), 100);
}

// Keeping only the last point (the run's solves) changes neither the solve nor
// what the output function sees; it only drops the points before the last.
TEST_P(Driver, KeepingOnlyTheLastPointChangesNothingButTheKeptRows) {
  struct Call {
    double t;
    std::vector<double> y;
    std::string flag;
  };
  for (const bool stopEarly : {false, true}) {
    std::vector<Call> calls[2];
    OdeResult res[2];
    for (int k = 0; k < 2; ++k) {
      OutputFcn fn = [&, k](double t, const Vec& y, const std::string& flag) {
        calls[k].push_back({t, std::vector<double>(y.data(), y.data() + y.size()), flag});
        // The count includes "init". With Refine 2, calls 2 to 5 cover two steps and the sixth is
        // the first point of the third, so the stop falls in mid-step and the kept row must be
        // that interpolated point, not the step's end.
        return stopEarly && calls[k].size() >= 6 ? 1 : 0;
      };
      res[k] = solveIvp(GetParam(), expSin(), {0, 7}, vec({1.0}),
                        odeset({{"OutputFcn", fn}, {"Refine", 2.0}, {"RelTol", 1e-6}}), nullptr,
                        k == 0 ? StateRows::kAll : StateRows::kLast);
    }
    const OdeResult& all = res[0];
    const OdeResult& last = res[1];
    // points counts the points produced, not the rows kept, so it is the same in both modes.
    EXPECT_EQ(all.points, all.t.size());
    EXPECT_EQ(last.points, all.points);
    ASSERT_EQ(last.t.size(), 1u);
    EXPECT_EQ(last.t[0], all.t.back());
    ASSERT_EQ(last.r.rows(), 1);
    // Exact equality is right here: both solves must do the same arithmetic, and only the storing
    // differs.
    EXPECT_EQ(last.r.row(0), all.r.row(all.r.rows() - 1));
    EXPECT_EQ(last.stats.steps, all.stats.steps);
    EXPECT_EQ(last.stats.fevals, all.stats.fevals);
    ASSERT_EQ(calls[1].size(), calls[0].size());
    for (std::size_t c = 0; c < calls[0].size(); ++c) {
      EXPECT_EQ(calls[1][c].t, calls[0][c].t);
      EXPECT_EQ(calls[1][c].y, calls[0][c].y);
      EXPECT_EQ(calls[1][c].flag, calls[0][c].flag);
    }
  }
}

TEST_P(Driver, BlowUpIsAnErrorNamingMethodAndTime) {
  // y' = y^2, y(0) = 1 leaves every bound at t = 1.
  OdeSystem blowUp{[](double, const Vec& y, Vec& dy) { dy = y.cwiseProduct(y); }, {}};
  try {
    solveIvp(GetParam(), blowUp, {0, 2}, vec({1.0}), odeset({{"RelTol", 1e-6}}));
    FAIL() << "expected a solver error";
  } catch (const SolverError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(GetParam()), std::string::npos) << msg;
    const auto at = msg.find("t = ");
    ASSERT_NE(at, std::string::npos) << msg;
    // The offset 4 skips "t = "; stod then reads the number and ignores the text after it.
    EXPECT_NEAR(std::stod(msg.substr(at + 4)), 1.0, 1e-3) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos);
  }
}

TEST_P(Driver, NonFiniteDerivativeIsAnError) {
  OdeSystem nan{[](double t, const Vec& y, Vec& dy) {
                  dy = -y;
                  // The solve starts well and meets NaN only later. Shorter steps can creep up to
                  // 0.5 but not past it, so retrying cannot rescue the solve and it has to end in
                  // an error.
                  if (t > 0.5) dy[0] = std::nan("");
                },
                {}};
  try {
    solveIvp(GetParam(), nan, {0, 1}, vec({1.0}), odeset({}));
    FAIL() << "expected a solver error";
  } catch (const SolverError& e) {
    EXPECT_NE(std::string(e.what()).find("not finite"), std::string::npos) << e.what();
  }
}

// The method name becomes the test name's suffix, so names in the registry must be unique and made
// of characters googletest accepts.
INSTANTIATE_TEST_SUITE_P(AllMethods, Driver, ::testing::ValuesIn(qv::testing::initialValueMethods()),
                         [](const auto& p) { return p.param; });

struct BadOption {
  const char* name;
  double value;
};

TEST(DriverOptions, BadValuesAreRejectedNamingTheOption) {
  // MaxStep has no infinite case because infinity is a valid value there, meaning no cap.
  const BadOption cases[] = {{"RelTol", 0},       {"RelTol", -1},        {"RelTol", NAN},
                             {"RelTol", INFINITY}, {"AbsTol", 0},        {"AbsTol", NAN},
                             {"MaxStep", 0},       {"MaxStep", -2},       {"MaxStep", NAN},
                             {"Refine", 0},        {"Refine", 2.5},       {"Refine", NAN},
                             {"Refine", INFINITY}, {"Refine", -1}};
  for (const auto& c : cases) {
    try {
      // odeset runs inside the try as well, so the error may come from building the options or
      // from the solve.
      solveIvp("ode45", decay(), {0, 1}, vec({1.0}), odeset({{c.name, c.value}}));
      // Not fatal, unlike FAIL, so the remaining cases still run.
      ADD_FAILURE() << c.name << " = " << c.value << " accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.option(), c.name);
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

TEST(DriverOptions, TinyRelTolIsRaisedWithAWarning) {
  LastWarning warn;
  // 1e-20 is far below the relative spacing of doubles, about 2.2e-16, so no step could meet it.
  // The solve must go on with a larger tolerance and still reach 1e-12.
  auto res = solveIvp("ode45", decay(), {0, 1}, vec({1.0}), odeset({{"RelTol", 1e-20}, {"AbsTol", 1e-20}}), &warn);
  EXPECT_FALSE(warn.identifier().empty());
  EXPECT_NE(warn.message().find("RelTol"), std::string::npos);
  EXPECT_NEAR(res.r(res.r.rows() - 1, 0), std::exp(-1.0), 1e-12);
  // Setting an empty message clears the identifier too.
  warn.set("");
  EXPECT_TRUE(warn.message().empty());
  EXPECT_TRUE(warn.identifier().empty());
}

TEST(DriverOptions, InfiniteMaxStepAndUnknownNames) {
  EXPECT_NO_THROW(solveIvp("ode23", decay(), {0, 1}, vec({1.0}), odeset({{"MaxStep", INFINITY}})));
  // Option names are case-sensitive, and odeset itself throws; the method name on the next line is
  // just as strict, but fails in the solve.
  EXPECT_THROW(odeset({{"Reltol", 1.0}}), OptionError);
  EXPECT_THROW(solveIvp("ODE45", decay(), {0, 1}, vec({1.0}), odeset({})), SolverError);
}

TEST(DriverOptions, DefaultRefineIsFourForOde45AndOneForOde23) {
  auto r45 = solveIvp("ode45", decay(), {0, 1}, vec({1.0}), odeset({}));
  EXPECT_EQ(r45.t.size(), std::size_t(1 + 4 * r45.stats.steps));
  auto r23 = solveIvp("ode23", decay(), {0, 1}, vec({1.0}), odeset({}));
  EXPECT_EQ(r23.t.size(), std::size_t(1 + r23.stats.steps));
}

// The smallest step is 16 times the spacing of doubles just above |t|, also
// at zero, among the subnormals and at the largest double; NaN beyond.
TEST(DriverSpan, SmallestStepIsSixteenSpacingsAboveTheTime) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double t : {0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e-310,
                   std::numeric_limits<double>::min(), 1e-300, 0.5, 1.0, -1.0, 3.0, 240.0, -240.0,
                   std::nextafter(2.0, 0.0), 1e300, std::numeric_limits<double>::max()}) {
    const double a = std::abs(t);
    // The spacing is taken away from zero, so t and -t agree. At 1 it is 2.2e-16, giving about
    // 3.6e-15; just below 2 it is still that of [1, 2).
    EXPECT_EQ(StepLimits::hmin(t), 16 * (std::nextafter(a, inf) - a)) << t;
  }
  // The next value above the largest double is infinity, so the difference is infinite; from
  // infinity itself it is inf - inf, NaN, which needs isnan because NaN equals nothing.
  EXPECT_EQ(StepLimits::hmin(std::numeric_limits<double>::max()), inf);
  for (double t : {inf, -inf, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_TRUE(std::isnan(StepLimits::hmin(t))) << t;
}

TEST(DriverSpan, ZeroLengthSpanIsAnError) {
  // Equal ends give no direction to integrate in, so this is refused, not answered with the start
  // value alone.
  EXPECT_THROW(solveIvp("ode45", decay(), {2, 2}, vec({1.0}), odeset({})), SolverError);
}

}  // namespace
}  // namespace qv::numeric
