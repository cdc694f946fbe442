// Cost of writing one result row of 13 values ("%f\t" each, then "\n") to a
// file: writeRow against C's fprintf on a FILE*; and of the "%f" text of one
// value alone, formatFixed6 against snprintf.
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

#include "numeric/text/fixed6.hpp"
#include "numeric/text/text_file.hpp"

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
