// The one registry of methods: names in the program's order, the list the
// unknown-method message prints, look-up, and a stepper for every
// initial-value method that carries the registry's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numeric/methods.hpp"

namespace qv::numeric {
namespace {

TEST(Methods, NamesKindsAndTheirListInTheProgramsOrder) {
  const std::vector<std::string> expected = {"ode45",  "ode23",  "ode113",  "ode15s",
                                             "ode23s", "ode23t", "ode23tb", "bvp4c"};
  ASSERT_EQ(methods().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MethodInfo& m = methods()[i];
    EXPECT_EQ(m.name, expected[i]);
    const bool bvp = expected[i] == "bvp4c";
    EXPECT_EQ(m.kind, bvp ? MethodKind::kBoundaryValue : MethodKind::kInitialValue) << m.name;
    EXPECT_EQ(m.makeStepper == nullptr, bvp) << m.name;
  }
  EXPECT_EQ(methodList(), "ode45, ode23, ode113, ode15s, ode23s, ode23t, ode23tb, bvp4c");
}

TEST(Methods, EveryInitialValueFactoryMakesTheStepperOfItsName) {
  for (const MethodInfo& m : methods()) {
    if (m.kind != MethodKind::kInitialValue) continue;
    const auto stepper = m.makeStepper();
    ASSERT_TRUE(stepper) << m.name;
    EXPECT_EQ(stepper->name(), m.name);
    const auto byName = makeStepper(m.name);
    ASSERT_TRUE(byName) << m.name;
    EXPECT_EQ(byName->name(), m.name);
  }
}

TEST(Methods, LookUpIsExactAndUnknownNamesFindNothing) {
  for (const MethodInfo& m : methods()) EXPECT_EQ(findMethod(m.name), &m);
  for (const char* name : {"", "ODE45", "ode45 ", "ode", "bvp5c", "ode15i"}) {
    EXPECT_EQ(findMethod(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(makeStepper(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(makeStepper("bvp4c"), nullptr) << "the boundary-value method has no stepper";
  const OdeSystem decay{[](double, const Vec& y, Vec& dy) { dy = -y; }, {}};
  EXPECT_THROW(solveIvp("bvp4c", decay, {0, 1}, Vec::Ones(1), odeset({})), SolverError);
  EXPECT_THROW(solveIvp("ode99", decay, {0, 1}, Vec::Ones(1), odeset({})), SolverError);
}

}  // namespace
}  // namespace qv::numeric
