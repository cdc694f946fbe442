// Cost of writing one result row of 13 values ("%f\t" each, then "\n") to a
// file: writeRow against C's fprintf on a FILE*; and of the "%f" text of one
// value alone, formatFixed6 against snprintf. Then the example run's own rows
// (ode45, 240 h): their values formatted one by one, the floor's row cost on
// them (Time.txt's value, Data.txt's row, LD.txt's value, as bench_run
// measures it but with the run's varying values), and the recorder's whole
// path from the solver's output call to the three streamed result files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "numeric/methods.hpp"
#include "numeric/text/fixed6.hpp"
#include "numeric/text/text_file.hpp"
#include "run/callbacks.hpp"
#include "run/result_streams.hpp"
#include "testing/example_context.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kColumns = 13;
constexpr std::size_t kRows = 256;  // distinct rows, cycled so no row repeats back to back
constexpr int kRowsPerFile = 100000;  // a fresh file after this many rows keeps files small

// Rows of model outputs: magnitudes 0.001 to 100, about one value in five negative.
std::vector<std::vector<double>> makeRows() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> exponent(-3.0, 2.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<double>> rows(kRows, std::vector<double>(kColumns));
  for (auto& row : rows) {
    for (double& v : row) v = (unit(rng) < 0.2 ? -1.0 : 1.0) * std::pow(10.0, exponent(rng));
  }
  return rows;
}

const std::vector<std::vector<double>>& rows() {
  static const std::vector<std::vector<double>> kTable = makeRows();
  return kTable;
}

std::string benchPath(const char* name) {
  return (fs::temp_directory_path() / (std::string("qv_bench_text_ops_") + name + "_" +
                                       std::to_string(::getpid()) + ".txt"))
      .string();
}

void writeRowsWithWriteRow(const std::string& path, int count) {
  qv::numeric::TextFile f = qv::numeric::fopen(path, "wt");
  for (int i = 0; i < count; ++i) qv::numeric::writeRow(f, rows()[static_cast<std::size_t>(i) % kRows]);
  qv::numeric::fclose(f);
}

void writeRowsWithFprintf(const std::string& path, int count) {
  std::FILE* fp = std::fopen(path.c_str(), "w");
  for (int i = 0; i < count; ++i) {
    for (double v : rows()[static_cast<std::size_t>(i) % kRows]) std::fprintf(fp, "%f\t", v);
    std::fprintf(fp, "\n");
  }
  std::fclose(fp);
}

void BM_WriteRow(benchmark::State& state) {
  const std::string path = benchPath("write_row");
  auto f = qv::numeric::fopen(path, "wt");
  std::size_t i = 0;
  for (auto _ : state) {
    qv::numeric::writeRow(f, rows()[i % kRows]);
    if (++i % kRowsPerFile == 0) {
      state.PauseTiming();
      f = qv::numeric::fopen(path, "wt");
      state.ResumeTiming();
    }
  }
  qv::numeric::fclose(f);
  fs::remove(path);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRow);

void BM_CFprintfRow(benchmark::State& state) {
  const std::string path = benchPath("fprintf");
  std::FILE* fp = std::fopen(path.c_str(), "w");
  std::size_t i = 0;
  for (auto _ : state) {
    for (double v : rows()[i % kRows]) std::fprintf(fp, "%f\t", v);
    std::fprintf(fp, "\n");
    if (++i % kRowsPerFile == 0) {
      state.PauseTiming();
      fp = std::freopen(path.c_str(), "w", fp);
      state.ResumeTiming();
    }
  }
  std::fclose(fp);
  fs::remove(path);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CFprintfRow);

// One value at a time through the rows above, into a buffer that stays put.
void BM_FormatFixed6(benchmark::State& state) {
  char out[qv::numeric::kFixed6MaxLength];
  std::size_t i = 0;
  for (auto _ : state) {
    const double v = rows()[(i / kColumns) % kRows][i % kColumns];
    benchmark::DoNotOptimize(qv::numeric::formatFixed6(v, out));
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed6);

void BM_CSnprintfFixed(benchmark::State& state) {
  char out[qv::numeric::kFixed6MaxLength];
  std::size_t i = 0;
  for (auto _ : state) {
    const double v = rows()[(i / kColumns) % kRows][i % kColumns];
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%f", v));
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CSnprintfFixed);

// The example run's output points as the solver hands them to the recorder,
// and the rows the recorder made of them.
struct ExampleRows {
  std::vector<double> t;
  std::vector<qv::numeric::Vec> y;
  qv::numeric::Table outputs, light;
};

const ExampleRows& exampleRows() {
  static const ExampleRows kExample = [] {
    ExampleRows r;
    qv::RunContext ctx;
    qv::testing::setUpExample(ctx);
    qv::RunState& s = ctx.state;
    s.RESULTS = qv::numeric::Table(0, s.OPREQUIRED.size());
    s.TIME_POINTS = qv::numeric::Table(0, 1);
    s.LD_CYCLE = qv::numeric::Table(0, static_cast<std::size_t>(s.HAS_LD));
    const qv::RunCallbacks cb = qv::bindCallbacks(ctx);
    const qv::numeric::OutputFcn collect = [&](double t, const qv::numeric::Vec& y, const std::string& flag) {
      if (flag.empty() || flag == "init") {
        r.t.push_back(t);
        r.y.push_back(y);
      }
      return cb.writeData(t, y, flag);
    };
    const auto opts = qv::numeric::odeset(
        {{"OutputFcn", collect}, {"Refine", 1.0}, {"MaxStep", 1.0}, {"RelTol", 1e-6}, {"AbsTol", 1e-9}});
    qv::numeric::solveIvp("ode45", cb.system, {0, 240}, qv::testing::exampleState(), opts);
    r.outputs = ctx.state.RESULTS;
    r.light = ctx.state.LD_CYCLE;
    return r;
  }();
  return kExample;
}

fs::path benchDir(const char* name) {
  const fs::path dir = fs::temp_directory_path() /
                       (std::string("qv_bench_text_ops_") + name + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// Each value of the example's rows in turn: Time.txt's, Data.txt's, LD.txt's.
void BM_FormatFixed6ExampleValues(benchmark::State& state) {
  const ExampleRows& r = exampleRows();
  std::vector<double> values;
  for (std::size_t k = 0; k < r.t.size(); ++k) {
    values.push_back(r.t[k]);
    for (const double v : r.outputs.row(k)) values.push_back(v);
    for (const double v : r.light.row(k)) values.push_back(v);
  }
  char out[qv::numeric::kFixed6MaxLength];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::numeric::formatFixed6(values[i], out));
    benchmark::ClobberMemory();
    if (++i == values.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed6ExampleValues);

// The floor's cost of a row, on the example's rows: one file, as bench_run
// measures it. One iteration writes all of the run's rows; items are rows.
void BM_FloorRowsOfExample(benchmark::State& state) {
  const ExampleRows& r = exampleRows();
  const fs::path dir = benchDir("floor_rows");
  const std::string path = (dir / "rows.txt").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path);  // a new file, as the run's are
    state.ResumeTiming();
    auto f = qv::numeric::fopen(path, "wt");
    for (std::size_t k = 0; k < r.t.size(); ++k) {
      const double t[1] = {r.t[k]};
      qv::numeric::fprintf(f, "%f\n", t);
      qv::numeric::writeRow(f, r.outputs.row(k));
      qv::numeric::writeRow(f, r.light.row(k));
    }
    qv::numeric::fclose(f);
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.t.size()));
}
BENCHMARK(BM_FloorRowsOfExample)->Unit(benchmark::kMicrosecond);

// The recorder's whole path on the example: the solver's output calls through
// the bound writeData into the streamed Time.txt, Data.txt and LD.txt, opened
// and put in place as the run does. One iteration records all of the run's
// rows; items are rows.
void BM_RecordExampleRows(benchmark::State& state) {
  const ExampleRows& r = exampleRows();
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx);
  ctx.streamRows = true;
  ctx.dir = benchDir("record_rows");
  qv::ResultStreams streams;
  const qv::RunCallbacks cb = qv::bindCallbacks(ctx, &streams);
  for (auto _ : state) {
    // New files, as in a run: the run has removed its inputs (LD.txt among
    // them) before it writes.
    state.PauseTiming();
    for (const char* name : {"Time.txt", "Data.txt", "LD.txt"}) fs::remove(ctx.dir / name);
    state.ResumeTiming();
    ctx.recorder = qv::RecorderPosition{};
    streams.open(ctx);
    cb.writeData(r.t[0], r.y[0], "init");
    for (std::size_t k = 1; k < r.t.size(); ++k) cb.writeData(r.t[k], r.y[k], "");
    cb.writeData(r.t.back(), r.y.back(), "done");
    streams.finish(ctx);
  }
  fs::remove_all(ctx.dir);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.t.size()));
}
BENCHMARK(BM_RecordExampleRows)->Unit(benchmark::kMicrosecond);

// What the streamed files cost besides their rows: Time.txt, Data.txt and
// LD.txt opened, closed and put in place without a row.
void BM_OpenAndFinishStreams(benchmark::State& state) {
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx);
  ctx.dir = benchDir("open_finish");
  qv::ResultStreams streams;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : {"Time.txt", "Data.txt", "LD.txt"}) fs::remove(ctx.dir / name);
    state.ResumeTiming();
    streams.open(ctx);
    streams.finish(ctx);
  }
  fs::remove_all(ctx.dir);
}
BENCHMARK(BM_OpenAndFinishStreams)->Unit(benchmark::kMicrosecond);

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  // The comparison only counts if both write the same bytes.
  const std::string a = benchPath("check_write_row");
  const std::string b = benchPath("check_fprintf");
  writeRowsWithWriteRow(a, 10000);
  writeRowsWithFprintf(b, 10000);
  const bool same = contents(a) == contents(b);
  fs::remove(a);
  fs::remove(b);
  std::printf("writeRow and fprintf write identical bytes: %s\n", same ? "yes" : "NO");
  if (!same) return 1;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
