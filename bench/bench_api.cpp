// The library's runs against the program's: simulate of the example with its
// inputs in memory against the whole process in a working directory
// (interleaved), simulateMany on every core against the cores times the
// single-thread rate, and the memory of a long simulate against its result
// arrays (in a process of its own). Prints the machine and the figures.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/quorvel.hpp"
#include "process.hpp"

namespace {

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds;

std::string cpuName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// The memory figure, in this process alone: the example to 240,000 h.
int memoryRun(double tmax) {
  const quorvel::Inputs in = quorvel::readInputs(QV_EXAMPLE_DIR);
  const long before = statusKiB("VmRSS");
  const quorvel::Result r = quorvel::simulate(in, tmax);
  const long peak = statusKiB("VmHWM");
  const double arrays = static_cast<double>(r.time.size() + r.data.values.size() +
                                            (r.light ? r.light->values.size() : 0)) *
                        sizeof(double) / (1024.0 * 1024.0);
  const double grown = static_cast<double>(peak - before) / 1024.0;
  std::printf("simulate of the example to %.0f h: %zu rows\n", tmax, r.time.size());
  std::printf("  result arrays (time, data, light) : %8.1f MiB\n", arrays);
  std::printf("  peak memory over the inputs'       : %8.1f MiB (arrays + %.1f MiB; goal <= arrays + 20)\n",
              grown,
              grown - arrays);
  return 0;
}

std::vector<std::pair<quorvel::Inputs, double>> manyRuns(const quorvel::Inputs& in, double tmax, int count) {
  std::vector<std::pair<quorvel::Inputs, double>> items;
  for (int k = 0; k < count; ++k) {
    quorvel::Inputs v = in;
    v.params[0] *= 1 + 1e-4 * k;  // different runs, of the same cost
    items.emplace_back(std::move(v), tmax);
  }
  return items;
}

double timeMany(const std::vector<std::pair<quorvel::Inputs, double>>& items, unsigned threads) {
  const auto start = Clock::now();
  const auto out = quorvel::simulateMany(items, threads);
  const double t = seconds(Clock::now() - start);
  for (const auto& r : out)
    if (std::holds_alternative<quorvel::RunError>(r)) {
      std::fprintf(stderr, "a run failed: %s\n", std::get<quorvel::RunError>(r).what());
      std::exit(1);
    }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) return memoryRun(std::stod(argv[2]));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("machine: %s, %u hardware threads\n", cpuName().c_str(), cores);

  // simulate against the whole process, interleaved.
  const quorvel::Inputs in = quorvel::readInputs(QV_EXAMPLE_DIR);
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "qv_bench_api";
  std::filesystem::remove_all(scratch);
  constexpr int kRounds = 200;
  std::vector<double> process, library;
  for (int k = 0; k < kRounds + 10; ++k) {
    std::filesystem::remove_all(scratch);
    qv::bench::copyExampleInto(scratch);
    const double p = qv::bench::timeProcess(QV_PROGRAM, {"clock", "240"}, scratch);
    const auto start = Clock::now();
    const quorvel::Result r = quorvel::simulate(in, 240.0);
    const double s = seconds(Clock::now() - start);
    if (r.time.empty()) return 1;
    if (k >= 10) {  // the first rounds warm the caches
      process.push_back(p);
      library.push_back(s);
    }
  }
  std::filesystem::remove_all(scratch);
  const double whole = median(process), sim = median(library);
  std::printf("example (ode45, 240 h), median of %d interleaved rounds\n", kRounds);
  std::printf("  whole process in a working directory : %8.3f ms\n", whole * 1e3);
  std::printf("  simulate, inputs in memory           : %8.3f ms\n", sim * 1e3);
  std::printf("  simulate / whole process             : %8.2f (goal <= 0.5)\n", sim / whole);

  // Many runs on every core against cores x the single-thread rate.
  for (const double tmax : {24.0, 240.0}) {
    const auto items = manyRuns(in, tmax, 1000);
    timeMany(std::vector(items.begin(), items.begin() + 50), cores);  // warm up
    std::vector<double> one, all;
    for (int round = 0; round < 3; ++round) {
      one.push_back(timeMany(items, 1));
      all.push_back(timeMany(items, cores));
    }
    const double t1 = median(one), tn = median(all);
    std::printf("simulateMany of 1000 runs to %.0f h\n", tmax);
    std::printf("  one thread                           : %8.1f ms (%.0f runs/s)\n", t1 * 1e3, 1000 / t1);
    std::printf("  %2u threads                           : %8.1f ms (%.0f runs/s)\n", cores, tn * 1e3,
                1000 / tn);
    std::printf("  of %u x the single-thread rate        : %8.1f %% (goal >= 90 %%)\n", cores,
                100 * t1 / (tn * cores));
    // Fewer threads than cores: what the machine's other load leaves aside.
    for (const unsigned t : {2u, 4u, 8u}) {
      if (t >= cores) break;
      const double tt = timeMany(items, t);
      std::printf("  %2u threads: %6.1f ms, of %u x the single-thread rate: %5.1f %%\n", t, tt * 1e3, t,
                  100 * t1 / (tt * t));
    }
  }

  // The memory of a long run, in a process of its own.
  std::fflush(stdout);
  qv::bench::runProcess(argv[0], {"--memory", "240000"}, std::filesystem::current_path());
  return 0;
}
