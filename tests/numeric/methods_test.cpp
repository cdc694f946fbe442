// The one registry of methods, by what it does for the program: every solver
// value Settings.txt may name is found, the list the unknown-method message
// prints is exactly what is accepted, an initial-value name solves with the
// method of that name, and anything else finds nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/methods.hpp"

namespace qv::numeric {
namespace {

const OdeSystem kDecay{[](double, const Vec& y, Vec& dy) { dy = -y; }, {}};

// The names of a list "a, b, c".
std::vector<std::string> namesOf(const std::string& list) {
  std::vector<std::string> names;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    if (!names.empty()) {
      EXPECT_EQ(name.front(), ' ') << list;
      name.erase(0, 1);
    }
    names.push_back(name);
  }
  return names;
}

// The solver values a front end writes into Settings.txt.
const char* const kSettingsSolvers[] = {"ode45",  "ode23",  "ode113",  "ode15s",
                                        "ode23s", "ode23t", "ode23tb", "bvp4c"};

TEST(Methods, TheListNamesExactlyTheMethodsAcceptedEachOnce) {
  const std::vector<std::string> listed = namesOf(methodList());
  const std::set<std::string> distinct(listed.begin(), listed.end());
  EXPECT_EQ(distinct.size(), listed.size()) << methodList();
  EXPECT_EQ(listed.size(), methods().size()) << methodList();
  for (const std::string& name : listed) {
    const MethodInfo* m = findMethod(name);
    ASSERT_NE(m, nullptr) << '"' << name << "\" is listed but not found";
    EXPECT_EQ(m->name, name);
  }
  for (const char* name : kSettingsSolvers) EXPECT_EQ(distinct.count(name), 1u) << name;
}

// An initial-value name solves y' = -y to its tolerance with a stepper that
// carries the name (the run's failure messages name the method by it); the
// boundary-value method is refused by the initial-value solve, naming it.
TEST(Methods, EachInitialValueNameSolvesWithItsOwnMethod) {
  std::set<std::string> solved;
  for (const char* name : kSettingsSolvers) {
    const MethodInfo* m = findMethod(name);
    ASSERT_NE(m, nullptr) << name;
    if (m->kind == MethodKind::kBoundaryValue) {
      EXPECT_EQ(makeStepper(name), nullptr) << name;
      try {
        solveIvp(name, kDecay, {0, 1}, Vec::Ones(1), odeset({}));
        ADD_FAILURE() << name << " solved an initial-value problem";
      } catch (const SolverError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("\"") + name + "\""), std::string::npos)
            << e.what();
      }
      continue;
    }
    const auto stepper = makeStepper(name);
    ASSERT_TRUE(stepper) << name;
    EXPECT_EQ(stepper->name(), name);
    const OdeResult res = solveIvp(name, kDecay, {0, 1}, Vec::Ones(1),
                                   odeset({{"RelTol", 1e-8}, {"AbsTol", 1e-10}}));
    EXPECT_EQ(res.t.back(), 1) << name;
    EXPECT_NEAR(res.r(res.r.rows() - 1, 0), std::exp(-1.0), 1e-6) << name;
    solved.insert(name);
  }
  EXPECT_EQ(solved.size(), 7u) << "the seven initial-value methods";
}

TEST(Methods, LookUpIsExactAndUnknownNamesFindNothing) {
  for (const MethodInfo& m : methods()) EXPECT_EQ(findMethod(m.name), &m);
  for (const char* name : {"", "ODE45", "ode45 ", " ode45", "ode", "bvp5c", "ode15i", "ode45\n"}) {
    EXPECT_EQ(findMethod(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(makeStepper(name), nullptr) << '"' << name << '"';
    EXPECT_THROW(solveIvp(name, kDecay, {0, 1}, Vec::Ones(1), odeset({})), SolverError) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace qv::numeric
