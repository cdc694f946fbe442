// Reading huge inputs: a Params.txt of a million numbers, an LD.txt of a
// million lines, 100,000 parameter and 100,000 state perturbations. Each
// benchmark times its reader and reports, as the counter peak_MiB, the memory
// the reading adds at its peak (measured once, in a child process of its own).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "input/input_files.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/schedules.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qv_bench_huge_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string paramsText() {
  std::string s;
  s.reserve(9000000);
  char buf[32];
  for (int k = 0; k < 1000000; ++k) {
    std::snprintf(buf, sizeof buf, "%.6g ", 0.001 * (k % 997) + 0.5);
    s += buf;
  }
  return s;
}

std::string ldText() {
  std::string s;
  char buf[40];
  for (int k = 0; k < 1000000; ++k) {
    std::snprintf(buf, sizeof buf, "%.5f %d\n", k * 0.00024, (k / 50000) % 2);
    s += buf;
  }
  return s;
}

std::string pmptText() {
  std::string s;
  char buf[64];
  for (int k = 0; k < 100000; ++k) {
    std::snprintf(buf, sizeof buf, "%d %.4f %.4f 1.0001 f\n", 1 + k % 50, 0.0024 * k, 0.0024 * k + 0.0012);
    s += buf;
  }
  return s;
}

std::string stptText() {
  std::string s;
  char buf[64];
  for (int k = 0; k < 100000; ++k) {
    std::snprintf(buf, sizeof buf, "%d %.4f 1.0001 f\n", 1 + k % 12, 0.0024 * (k + 1));
    s += buf;
  }
  return s;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

long residentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long peakResidentKiB() {
  long kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

// Peak memory added by one read, in MiB, measured in a child process.
double peakMiB(const std::function<void()>& read) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Give back the free heap inherited from the benchmark loop, then restart
    // the peak count here, so the peak is that of this read alone.
    ::malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long before = residentKiB();
    read();
    const long added = peakResidentKiB() - before;
    if (::write(fds[1], &added, sizeof added) != sizeof added) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  long added = -1;
  if (::read(fds[0], &added, sizeof added) != sizeof added) added = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return static_cast<double>(added) / 1024;
}

// Times `read` on the file `name` holding `text`; `consumes`: the reader
// deletes the file, so it is written again before every read (untimed).
void readBenchmark(benchmark::State& state, const std::string& name, const std::string& text,
                   bool consumes, const std::function<void(const std::string&)>& read) {
  const std::string path = (scratch() / name).string();
  write(path, text);
  for (auto _ : state) {
    read(path);
    if (consumes) {
      state.PauseTiming();
      write(path, text);
      state.ResumeTiming();
    }
  }
  state.counters["peak_MiB"] = peakMiB([&] { read(path); });
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  fs::remove(path);
}

void BM_ReadParamsMillionNumbers(benchmark::State& state) {
  readBenchmark(state, "Params.txt", paramsText(), true,
                [](const std::string& p) { benchmark::DoNotOptimize(qv::ReadParamValues(p)); });
}
BENCHMARK(BM_ReadParamsMillionNumbers)->Unit(benchmark::kMillisecond);

void BM_ReadLDMillionLines(benchmark::State& state) {
  readBenchmark(state, "LD.txt", ldText(), true,
                [](const std::string& p) { benchmark::DoNotOptimize(qv::ReadLDSchedule(p)); });
}
BENCHMARK(BM_ReadLDMillionLines)->Unit(benchmark::kMillisecond);

void BM_ReadParamPerturbations100k(benchmark::State& state) {
  readBenchmark(state, "clock.pmpt", pmptText(), false, [](const std::string& p) {
    benchmark::DoNotOptimize(qv::ReadParamPerturbations(p, 50));
  });
}
BENCHMARK(BM_ReadParamPerturbations100k)->Unit(benchmark::kMillisecond);

void BM_ReadStatePerturbations100k(benchmark::State& state) {
  readBenchmark(state, "clock.stpt", stptText(), false, [](const std::string& p) {
    benchmark::DoNotOptimize(qv::ReadStatePerturbations(p, 12));
  });
}
BENCHMARK(BM_ReadStatePerturbations100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
