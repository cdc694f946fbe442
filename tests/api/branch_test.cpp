// quorvel::branch and quorvel::entrainment on the example's inputs: the
// schedule taken from LD.txt, the seed from a settling run or the inputs'
// own, the free-running branch without LD.txt, the range at one light level,
// and the settings refused with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "api/quorvel.hpp"
#include "testing/example.hpp"

namespace {

quorvel::Inputs example() { return quorvel::readInputs(qv::testing::exampleDir()); }

TEST(ApiBranch, EntrainedBranchInTFromTheExamplesSchedule) {
  quorvel::BranchOptions o;
  o.maxPoints = 40;
  const quorvel::Branch b = quorvel::branch(example(), "T", 26, o);
  ASSERT_EQ(b.end, "bound") << b.endMessage;
  ASSERT_GE(b.points.size(), 3u);
  EXPECT_DOUBLE_EQ(b.points.front().value, 24);
  EXPECT_DOUBLE_EQ(b.points.back().value, 26);
  for (const quorvel::BranchPoint& p : b.points) {
    EXPECT_DOUBLE_EQ(p.period, p.value);
    EXPECT_EQ(p.range.size(), 12u);
    EXPECT_EQ(p.orbit.cols, 12u);
    EXPECT_EQ(p.orbit.rows, p.orbitTime.size());
    EXPECT_NEAR(p.orbitTime.back() - p.orbitTime.front(), p.period, 1e-9 * p.period);
    EXPECT_TRUE(p.stable);
  }
  EXPECT_EQ(b.events.back().kind, "end");
  EXPECT_EQ(b.events.back().detail.rfind("bound", 0), 0u) << b.events.back().detail;
}

// A code that is no state's, 22 (the removal of y8, whose light term jumps
// at every switch), against the same code in the rows of a run of one period
// from the cycle's state at lights-on, at points of the branch in T. The
// code comes from the inputs' own codes (the .ops with 22 added), which the
// settling run that seeds the branch does not need to record.
TEST(ApiBranch, ACodesAmplitudeAndPhaseAgreeWithARunOfTheCycle) {
  quorvel::BranchOptions o;
  o.maxPoints = 6;
  quorvel::Inputs with22 = example();
  with22.codes.insert(with22.codes.begin() + 3, 22);
  const quorvel::Branch b = quorvel::branch(with22, "T", 25, o);
  ASSERT_EQ(b.end, "bound") << b.endMessage;
  ASSERT_EQ(b.codes, std::vector<int>{22});
  for (const quorvel::BranchPoint* p : {&b.points.front(), &b.points.back()}) {
    SCOPED_TRACE(p->value);
    ASSERT_EQ(p->codeRange.size(), 1u);
    ASSERT_EQ(p->codePeakPhase.size(), 1u);
    const double T = p->period;
    quorvel::Inputs in = example();
    in.codes = {22};
    in.states.assign(p->orbit.values.begin(), p->orbit.values.begin() + 12);
    in.settings["relt"] = "1e-10";
    in.settings["abst"] = "1e-13";
    in.settings["maxStep"] = "0.002";
    quorvel::Table ld;
    ld.cols = 2;
    for (int k = 0; k < 4; ++k) ld.values.insert(ld.values.end(), {k * T / 2, k % 2 == 0 ? 1.0 : 0.0});
    ld.rows = 4;
    in.ld = ld;
    const quorvel::Result r = quorvel::simulate(in, T);
    double lo = r.data(0, 0), hi = lo, at = 0;
    for (std::size_t k = 0; k < r.time.size(); ++k) {
      lo = std::min(lo, r.data(k, 0));
      if (r.data(k, 0) > hi) {
        hi = r.data(k, 0);
        at = r.time[k];
      }
    }
    EXPECT_NEAR(p->codeRange[0], hi - lo, 1e-4 * (hi - lo));
    EXPECT_NEAR(p->codePeakPhase[0], at, 0.005);
    // The state's own columns are untouched by the codes.
    EXPECT_EQ(p->range.size(), 12u);
  }
}

// The codes asked for: a state's code is its own columns, a repeated one
// counts once, the order is kept; none asked gives no columns.
TEST(ApiBranch, TheCodesAskedForGiveOneColumnEach) {
  quorvel::BranchOptions o;
  o.maxPoints = 0;
  o.codes = std::vector<int>{22, 8, 26, 22, 40};
  const quorvel::Branch b = quorvel::branch(example(), "P1", 1.2, o);
  EXPECT_EQ(b.codes, (std::vector<int>{22, 26, 40}));
  ASSERT_EQ(b.points.size(), 1u);
  EXPECT_EQ(b.points[0].codeRange.size(), 3u);
  // 26 is the constant P47, 40 no output code (zeros in a run): no range.
  EXPECT_GT(b.points[0].codeRange[0], 0);
  EXPECT_EQ(b.points[0].codeRange[1], 0);
  EXPECT_EQ(b.points[0].codeRange[2], 0);
  o.codes = std::vector<int>{};
  EXPECT_TRUE(quorvel::branch(example(), "P1", 1.2, o).codes.empty());
}

TEST(ApiBranch, TheSeedOfTheInputsGivesTheSameStart) {
  quorvel::BranchOptions o;
  o.maxPoints = 0;
  const quorvel::Branch settled = quorvel::branch(example(), "P1", 1.2, o);
  quorvel::Inputs in = example();
  const quorvel::BranchPoint& p = settled.points.front();
  in.seedTime = p.orbitTime;
  in.seedData = p.orbit;
  const quorvel::Branch seeded = quorvel::branch(in, "P1", 1.2, o);
  EXPECT_NEAR(seeded.points.front().largestMultiplier, p.largestMultiplier, 1e-7);
  EXPECT_NEAR(seeded.points.front().peakPhase[0], p.peakPhase[0], 1e-4);
}

// A seed whose columns follow output codes in another order (Data.txt of a
// run whose .ops lists the states backwards, and a code more) is read by
// code: the same start as the seed in the states' order.
TEST(ApiBranch, TheSeedsColumnsAreTakenByTheirCodes) {
  quorvel::BranchOptions o;
  o.maxPoints = 0;
  const quorvel::Branch settled = quorvel::branch(example(), "P1", 1.2, o);
  const quorvel::BranchPoint& p = settled.points.front();
  quorvel::Inputs in = example();
  in.codes = std::vector<int>(in.codes.rbegin(), in.codes.rend());
  in.codes.push_back(22);
  quorvel::Table d;
  d.rows = p.orbit.rows;
  d.cols = in.codes.size();
  for (std::size_t r = 0; r < d.rows; ++r) {
    for (std::size_t c = 0; c + 1 < d.cols; ++c) d.values.push_back(p.orbit(r, 11 - c));
    d.values.push_back(0.0);
  }
  in.seedTime = p.orbitTime;
  in.seedData = d;
  const quorvel::Branch seeded = quorvel::branch(in, "P1", 1.2, o);
  EXPECT_NEAR(seeded.points.front().largestMultiplier, p.largestMultiplier, 1e-7);
  EXPECT_NEAR(seeded.points.front().peakPhase[0], p.peakPhase[0], 1e-4);
  EXPECT_EQ(seeded.codes, std::vector<int>{22});
}

TEST(ApiBranch, FreeRunningBranchInDarkness) {
  quorvel::Inputs in = example();
  in.ld.reset();
  quorvel::BranchOptions o;
  o.free = true;
  o.maxPoints = 40;
  const quorvel::Branch b = quorvel::branch(in, "P1", 1.3, o);
  ASSERT_EQ(b.end, "bound") << b.endMessage;
  EXPECT_GT(b.points.size(), 2u);
  for (const quorvel::BranchPoint& p : b.points) {
    EXPECT_TRUE(p.stable);
    EXPECT_GT(p.period, 15);
    EXPECT_LT(p.period, 30);
  }
}

TEST(ApiBranch, RefusedWithTheReason) {
  struct Case {
    const char* what;
    std::string param;
    bool free;
    bool dark;
    const char* says;
  };
  const Case cases[] = {
      {"an unknown parameter", "P0", false, false, "none of P1..P50"},
      {"free under a switching schedule", "P1", true, false, "constant light"},
      {"entrained without a schedule", "P1", false, true, "--free"},
      {"T in darkness", "T", true, true, "periodic light schedule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvel::Inputs in = example();
    if (c.dark) in.ld.reset();
    quorvel::BranchOptions o;
    o.free = c.free;
    o.maxPoints = 0;
    try {
      quorvel::branch(in, c.param, 30, o);
      ADD_FAILURE() << "no error";
    } catch (const quorvel::RunError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(ApiEntrainment, RangeAtOneLightLevel) {
  const std::vector<quorvel::EntrainmentRange> r = quorvel::entrainment(example(), {0.1});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].lowKind, "torus");
  EXPECT_EQ(r[0].highKind, "fold");
  EXPECT_LT(r[0].Tlow, r[0].startPeriod);
  EXPECT_GT(r[0].Thigh, r[0].startPeriod);
  ASSERT_FALSE(r[0].T.empty());
  EXPECT_TRUE(std::is_sorted(r[0].T.begin(), r[0].T.end()));
  EXPECT_EQ(r[0].T.size(), r[0].phase.size());
}

}  // namespace

namespace {

// Two branches at once in two threads give exactly the branches of one after
// the other (no state is shared between calls).
TEST(ApiBranch, TwoThreadsGiveTheSameBranches) {
  quorvel::BranchOptions o;
  o.maxPoints = 15;
  const quorvel::Inputs in = example();
  const quorvel::Branch a = quorvel::branch(in, "T", 25, o);
  const quorvel::Branch b = quorvel::branch(in, "P1", 1.2, o);
  quorvel::Branch ta, tb;
  std::thread one([&] { ta = quorvel::branch(in, "T", 25, o); });
  std::thread two([&] { tb = quorvel::branch(in, "P1", 1.2, o); });
  one.join();
  two.join();
  for (const auto& [x, y] : {std::pair{&a, &ta}, std::pair{&b, &tb}}) {
    ASSERT_EQ(x->points.size(), y->points.size());
    for (std::size_t k = 0; k < x->points.size(); ++k) {
      EXPECT_EQ(x->points[k].value, y->points[k].value);
      EXPECT_EQ(x->points[k].orbit.values, y->points[k].orbit.values);
    }
  }
}

}  // namespace
