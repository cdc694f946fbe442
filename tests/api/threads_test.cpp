// Many runs at once: simulateMany on every thread gives exactly the results
// of the same runs one after the other, failures and searches among them.
#include <gtest/gtest.h>

#include <thread>

#include "api/quorvel.hpp"
#include "api_cases.hpp"

namespace qv::apitest {
namespace {

using Outcome = std::variant<quorvel::Result, quorvel::RunError>;

void expectEqual(const Outcome& a, const Outcome& b, std::size_t k) {
  // The kinds must agree first, since std::get throws when the variant holds the other one. The
  // assertion ends this call only, so the caller still compares the items that follow.
  ASSERT_EQ(a.index(), b.index()) << "item " << k;
  if (const auto* e = std::get_if<quorvel::RunError>(&a)) {
    EXPECT_STREQ(e->what(), std::get<quorvel::RunError>(b).what()) << "item " << k;
    return;
  }
  const auto& x = std::get<quorvel::Result>(a);
  const auto& y = std::get<quorvel::Result>(b);
  EXPECT_EQ(x.time, y.time) << "item " << k;
  EXPECT_EQ(x.data.values, y.data.values) << "item " << k;
  EXPECT_EQ(x.light.has_value(), y.light.has_value()) << "item " << k;
  if (x.light && y.light) {
    EXPECT_EQ(x.light->values, y.light->values) << "item " << k;
  }
  if (x.paramvals && y.paramvals) {
    EXPECT_EQ(x.paramvals->values, y.paramvals->values) << "item " << k;
  }
  EXPECT_EQ(x.message, y.message) << "item " << k;
  EXPECT_EQ(x.floquet, y.floquet) << "item " << k;
}

// Different inputs: every method, the parameters scaled, perturbations,
// state perturbations, two searches and failures, at several end times.
std::vector<std::pair<quorvel::Inputs, double>> items() {
  std::vector<quorvel::Inputs> bases;
  for (const DirCase& c : completedCases()) {
    WorkDir d;
    c.setUp(d);
    bases.push_back(quorvel::readInputs(d.path()));
  }
  // Two failures join the completed cases: a solver name that is not known, and a parameter vector
  // of 40 where the model has 50.
  quorvel::Inputs unknown = bases.front();
  unknown.settings["solver"] = "ode99";
  bases.push_back(unknown);
  quorvel::Inputs few = bases.front();
  few.params.resize(40);
  bases.push_back(few);
  std::vector<std::pair<quorvel::Inputs, double>> out;
  const double ends[] = {24, 72, 6};
  // Each base appears three times, its first parameter scaled by 1, 1.05 and 1.1. The index (k +
  // v) % 3 shifts the end time with each round: base 0 runs to 24, 72 and 6, base 1 to 72, 6 and
  // 24. Searches keep 24 throughout.
  for (std::size_t v = 0; v < 3; ++v)
    for (std::size_t k = 0; k < bases.size(); ++k) {
      quorvel::Inputs in = bases[k];
      if (!in.params.empty()) in.params[0] *= 1 + 0.05 * static_cast<double>(v);
      const bool search = in.settings["solver"] == "bvp4c";
      out.emplace_back(in, search ? 24.0 : ends[(k + v) % 3]);
    }
  return out;
}

TEST(Threads, ManyRunsOnEveryThreadGiveTheSequentialResults) {
  const auto runs = items();
  std::vector<Outcome> sequential;
  for (const auto& [in, tmax] : runs) {
    // A thrown RunError is stored in its place, as simulateMany returns it, so item k means the
    // same run in both vectors.
    try {
      sequential.emplace_back(quorvel::simulate(in, tmax));
    } catch (const quorvel::RunError& e) {
      sequential.emplace_back(e);
    }
  }
  // hardware_concurrency may return 0 when the count is unknown; the maximum keeps at least two
  // threads for this round.
  const unsigned all = std::max(2u, std::thread::hardware_concurrency());
  // The empty optional leaves the number of threads to simulateMany; the others fix it, down to a
  // single thread.
  for (const std::optional<unsigned> threads : {std::optional<unsigned>(), std::optional<unsigned>(all),
                                                std::optional<unsigned>(3), std::optional<unsigned>(1)}) {
    const std::vector<Outcome> parallel = quorvel::simulateMany(runs, threads);
    ASSERT_EQ(parallel.size(), runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) expectEqual(parallel[k], sequential[k], k);
  }
}

// The same inputs on many threads at once, the program's own run in
// directories among them.
TEST(Threads, RunsInDirectoriesAtOnceAreIndependent) {
  const std::vector<DirCase> cases = completedCases();
  std::vector<std::unique_ptr<WorkDir>> dirs, reference;
  for (const DirCase& c : cases) {
    dirs.push_back(std::make_unique<WorkDir>());
    reference.push_back(std::make_unique<WorkDir>());
    c.setUp(*dirs.back());
    c.setUp(*reference.back());
  }
  // The vector has its full size before the threads start, so each writes its own element and
  // nothing is reallocated under them; no lock is needed.
  std::vector<quorvel::DirRun> got(cases.size());
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all runs before got
    // is read. Each thread takes k by value, because the loop goes on changing it.
    std::vector<std::jthread> pool;
    for (std::size_t k = 0; k < cases.size(); ++k)
      pool.emplace_back([&, k] { got[k] = quorvel::runInDir(dirs[k]->path(), cases[k].tmax); });
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // The reference runs start after the pool has ended and go one at a time, in directories set
    // up like the first ones.
    const quorvel::DirRun one = quorvel::runInDir(reference[k]->path(), cases[k].tmax);
    EXPECT_EQ(got[k].status, one.status) << cases[k].name;
    EXPECT_EQ(dirs[k]->files(), reference[k]->files()) << cases[k].name;
    for (const std::string& f : reference[k]->files())
      EXPECT_TRUE(dirs[k]->read(f) == reference[k]->read(f)) << cases[k].name << ": " << f;
  }
}

}  // namespace
}  // namespace qv::apitest
