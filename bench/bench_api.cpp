// The library's runs against the program's: simulate of the example with its
// inputs in memory against the whole process in a working directory
// (interleaved), simulateMany on every core against the cores times the
// single-thread rate, and the memory of a long simulate against its result
// arrays (in a process of its own). Prints the machine and the figures.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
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

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// User and system seconds of this process.
std::pair<double, double> cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return {s(u.ru_utime), s(u.ru_stime)};
}

struct Timed {
  double wall = 0, user = 0, sys = 0;
};

Timed timeThreads(const std::vector<std::pair<quorvel::Inputs, double>>& items, unsigned threads) {
  const auto [u0, s0] = cpuSeconds(RUSAGE_SELF);
  const double wall = timeMany(items, threads);
  const auto [u1, s1] = cpuSeconds(RUSAGE_SELF);
  return {wall, u1 - u0, s1 - s0};
}

// The same runs in `processes` independent processes of one thread each
// (forked with the items, their heaps warmed, started together, taking the
// next item from a shared counter as the threads do): what the machine gives
// to that many single-threaded runs, with no allocator, lock or memory map
// shared between them.
Timed timeProcesses(const std::vector<std::pair<quorvel::Inputs, double>>& items, unsigned processes) {
  int go[2], ready[2], done[2];
  if (pipe(go) != 0 || pipe(ready) != 0 || pipe(done) != 0) std::exit(1);
  std::vector<pid_t> pids;
  void* shared = mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::exit(1);
  auto* next = new (shared) std::atomic<std::size_t>(0);
  const std::size_t share = (items.size() + processes - 1) / processes;
  for (unsigned p = 0; p < processes; ++p) {
    const pid_t pid = fork();
    if (pid < 0) std::exit(1);
    if (pid == 0) {
      close(go[1]);
      close(ready[0]);
      const std::size_t from = std::min(items.size(), p * share), to = std::min(items.size(), from + share);
      const std::vector<std::pair<quorvel::Inputs, double>> mine(items.begin() + static_cast<std::ptrdiff_t>(from),
                                                                 items.begin() + static_cast<std::ptrdiff_t>(to));
      timeMany(mine, 1);  // warms the process's heap as the threads' is warm
      char c = 'r';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      while (read(go[0], &c, 1) > 0) {
      }
      const auto [u0, s0] = cpuSeconds(RUSAGE_SELF);
      {
        std::vector<quorvel::Result> results;  // held to the end, as simulateMany's are
        for (std::size_t k = (*next)++; k < items.size(); k = (*next)++)
          results.push_back(quorvel::simulate(items[k].first, items[k].second));
      }
      const auto [u1, s1] = cpuSeconds(RUSAGE_SELF);
      const double used[2] = {u1 - u0, s1 - s0};  // the timed runs' own, less the warm-up
      if (write(done[1], used, sizeof used) != sizeof used) _exit(1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  for (unsigned p = 0; p < processes; ++p) {
    char c;
    if (read(ready[0], &c, 1) != 1) std::exit(1);
  }
  close(ready[0]);
  close(done[1]);
  const auto start = Clock::now();
  close(go[1]);  // all start at once
  for (const pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  }
  const double wall = seconds(Clock::now() - start);
  close(go[0]);
  Timed out{wall, 0, 0};
  for (unsigned p = 0; p < processes; ++p) {
    double used[2];
    if (read(done[0], used, sizeof used) != sizeof used) std::exit(1);
    out.user += used[0];
    out.sys += used[1];
  }
  close(done[0]);
  munmap(shared, sizeof(std::atomic<std::size_t>));
  return out;
}

// --scaling [rounds]: simulateMany on one thread, on every thread, and the
// same runs in as many independent processes, interleaved round by round;
// medians of the wall, user and system seconds.
int scaling(int rounds) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("machine: %s, %u hardware threads; load average before %s\n", cpuName().c_str(), cores,
              loadAverage().c_str());
  const quorvel::Inputs in = quorvel::readInputs(QV_EXAMPLE_DIR);
  for (const double tmax : {24.0, 240.0}) {
    const auto items = manyRuns(in, tmax, 1000);
    timeMany(std::vector(items.begin(), items.begin() + 50), cores);  // warm up
    std::vector<unsigned> counts;
    for (const unsigned n : {cores / 2, cores * 4 / 5, cores})
      if (n > 1 && (counts.empty() || n > counts.back())) counts.push_back(n);
    std::vector<Timed> one;
    std::vector<std::vector<Timed>> threads(counts.size()), processes(counts.size());
    for (int round = 0; round < rounds; ++round) {
      one.push_back(timeThreads(items, 1));
      for (std::size_t c = 0; c < counts.size(); ++c) {
        threads[c].push_back(timeThreads(items, counts[c]));
        processes[c].push_back(timeProcesses(items, counts[c]));
      }
    }
    const auto med = [](const std::vector<Timed>& v, double Timed::*f) {
      std::vector<double> x;
      for (const Timed& t : v) x.push_back(t.*f);
      return median(x);
    };
    const double t1 = med(one, &Timed::wall);
    std::printf("1000 runs to %.0f h, medians of %d interleaved rounds   wall ms   user s   sys s   of n x one\n",
                tmax, rounds);
    const auto row = [&](unsigned n, const char* name, const std::vector<Timed>& v) {
      const double w = med(v, &Timed::wall);
      std::printf("  %2u %-10s %10.1f %8.3f %7.3f %8.1f %%\n", n, name, w * 1e3, med(v, &Timed::user),
                  med(v, &Timed::sys), 100 * t1 / (w * n));
    };
    row(1, "one thread", one);
    for (std::size_t c = 0; c < counts.size(); ++c) {
      row(counts[c], "threads", threads[c]);
      row(counts[c], "processes", processes[c]);
    }
  }
  std::printf("load average after %s\n", loadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) return memoryRun(std::stod(argv[2]));
  if (argc == 5 && std::strcmp(argv[1], "--many") == 0) {
    // --many TMAX THREADS ROUNDS: rounds of 1000 runs, for profiling.
    const auto items = manyRuns(quorvel::readInputs(QV_EXAMPLE_DIR), std::stod(argv[2]), 1000);
    const auto threads = static_cast<unsigned>(std::stoul(argv[3]));
    std::vector<double> t;
    for (int k = std::stoi(argv[4]); k > 0; --k) t.push_back(timeMany(items, threads));
    std::printf("median %.1f ms\n", median(t) * 1e3);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--scaling") == 0) return scaling(argc >= 3 ? std::stoi(argv[2]) : 5);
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
