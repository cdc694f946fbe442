// Fuzz target: a whole run in process. The first byte chooses one input file
// of a scratch working directory, the rest of the bytes are its content; the
// other inputs are those of the example, with a short tmax and a low row
// ceiling so every run ends quickly. A run must end in one of two ways: exit 0
// with Time.txt and Data.txt of equal length and no ReturnMsg.txt, or exit 1
// with ReturnMsg.txt holding one clean line.
#include <fstream>
#include <iterator>

#include "entry/entry.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

constexpr const char* kFiles[] = {"Settings.txt", "clock.ops",  "Params.txt",
                                  "States.txt",   "LD.txt",     "Temp.txt",
                                  "Vern.txt",     "clock.pmpt", "clock.stpt"};
constexpr const char* kExample[] = {
    "solver=ode45\nrelt=1e-6\nabst=1e-9\nmaxStep=1\nrefine=1\n",
    "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n25\n29\n",
    "1.1 1 4 1 0.2 0.01 0.9 8 2 1 2 0.01 8 2 1 2 0.01 1.2 0.6 2.2 0.2 0.01 1 1 4 0.7 0.2 0.01 "
    "0.9 8 2 1 2 0.01 8 2 1 2 0.01 3 0.2 0.01 1.2 0.2 0.01 0.01 0 0 0 0\n",
    "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0 0\n",
    "0 1\n12 0\n24 1\n36 0\n48 1\n",
    nullptr,  // the optional files are written only when chosen
    nullptr,
    nullptr,
    nullptr};
constexpr std::size_t kRowCeiling = 20000;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t lines(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path dir = qv::fuzz::scratchDir() / "run";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::size_t chosen = data[0] % std::size(kFiles);
  for (std::size_t k = 0; k < std::size(kFiles); ++k) {
    if (k == chosen) {
      std::ofstream(dir / kFiles[k], std::ios::binary)
          .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    } else if (kExample[k]) {
      std::ofstream(dir / kFiles[k], std::ios::binary) << kExample[k];
    }
  }
  const int rc = qv::quorvel_99(std::string("clock"), std::string("6"), std::nullopt, dir, kRowCeiling);
  const bool message = std::filesystem::exists(dir / "ReturnMsg.txt");
  if (rc == qv::kExitOk) {
    qv::fuzz::require(!message, "a completed run leaves no ReturnMsg.txt");
    qv::fuzz::require(std::filesystem::exists(dir / "Time.txt"), "a completed run writes Time.txt");
    const std::size_t rows = lines(slurp(dir / "Time.txt"));
    qv::fuzz::require(rows >= 1 && rows <= kRowCeiling, "a completed run records its rows");
    qv::fuzz::require(lines(slurp(dir / "Data.txt")) == rows, "Data.txt has a line per time");
  } else {
    qv::fuzz::require(rc == qv::kExitFailed, "a failed run exits with 1");
    qv::fuzz::require(message, "a failed run writes ReturnMsg.txt");
    const std::string text = slurp(dir / "ReturnMsg.txt");
    qv::fuzz::require(!text.empty() && qv::fuzz::isOneCleanLine(text),
                      "ReturnMsg.txt holds one clean line");
  }
  return 0;
}
