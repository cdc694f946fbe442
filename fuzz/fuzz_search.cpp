// Fuzz target: a whole limit-cycle search in process. The first byte chooses
// one of the search's input files (Time.txt, Data.txt, LD.txt, clock.pmpt or
// Settings.txt), the rest of the bytes are its content; the other inputs are
// those of a valid search: the example's model, 12:12 light over one day and
// a 25-point seed of its cycle, with NMax 300 so that every search ends
// quickly. The outcome contract: exit 0 with one of the three outcomes in
// ReturnMsg.txt, Time.txt and Data.txt written, and for a found cycle as many
// rows as times, no NaN or Inf, and Floquet.txt (which no other outcome
// leaves); or exit 1 with one clean line in ReturnMsg.txt.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "entry/entry.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

// The 25 times of the seed, ascending from 0 to 24; row k of kSeedData is the state at time k, so
// the two must keep the same number of lines.
constexpr const char* kSeedTime =
    "0.000000\n0.969356\n1.983522\n2.986604\n4.000563\n4.959393\n"
    "5.961147\n6.948995\n7.991029\n9.025478\n9.975015\n10.960254\n"
    "12.000000\n13.020870\n13.895038\n14.961249\n16.010238\n17.090868\n"
    "18.044205\n18.980400\n20.006438\n21.027002\n22.006493\n22.983019\n"
    "24.000000\n";
// Twelve numbers per row, one for each code of kCodes in that order. The last row repeats the
// first, which closes the cycle over the 24 hours; a change to one of them must be made to both.
constexpr const char* kSeedData =
    "0.115516\t0.028099\t0.025843\t0.016558\t1.364680\t0.489291\t0.551942\t0.444687\t0.141105\t1.157293\t0.000000\t0.000000\t\n"
    "0.146495\t0.035150\t0.031535\t0.018623\t1.144167\t0.378706\t0.371540\t0.056328\t0.126700\t1.084178\t0.000000\t0.000000\t\n"
    "0.190738\t0.045764\t0.040539\t0.021504\t0.997456\t0.309035\t0.291212\t0.043540\t0.116920\t1.009308\t0.000000\t0.000000\t\n"
    "0.247078\t0.059656\t0.052528\t0.025746\t0.934745\t0.275747\t0.252600\t0.037451\t0.108756\t0.939835\t0.000000\t0.000000\t\n"
    "0.317918\t0.077538\t0.068080\t0.031608\t0.945665\t0.269544\t0.240460\t0.035330\t0.101268\t0.874465\t0.000000\t0.000000\t\n"
    "0.398564\t0.098416\t0.086340\t0.038895\t1.013976\t0.284278\t0.248350\t0.036157\t0.094781\t0.816976\t0.000000\t0.000000\t\n"
    "0.497093\t0.124681\t0.109441\t0.048680\t1.134600\t0.317644\t0.273006\t0.039410\t0.088612\t0.761216\t0.000000\t0.000000\t\n"
    "0.607716\t0.155189\t0.136441\t0.060905\t1.293340\t0.366296\t0.311252\t0.044669\t0.083163\t0.710393\t0.000000\t0.000000\t\n"
    "0.737060\t0.192270\t0.169487\t0.077060\t1.494636\t0.433020\t0.364754\t0.052202\t0.078159\t0.661184\t0.000000\t0.000000\t\n"
    "0.875731\t0.233782\t0.206778\t0.096968\t1.720940\t0.513957\t0.429976\t0.061575\t0.074054\t0.616830\t0.000000\t0.000000\t\n"
    "1.009502\t0.275634\t0.244695\t0.119187\t1.945980\t0.600682\t0.499718\t0.071788\t0.071177\t0.580204\t0.000000\t0.000000\t\n"
    "1.152322\t0.322386\t0.287460\t0.146868\t2.191977\t0.703044\t0.581545\t0.083994\t0.069284\t0.546626\t0.000000\t0.000000\t\n"
    "1.304824\t0.374825\t0.335990\t0.181995\t2.460674\t0.824718\t0.677933\t0.098655\t0.068781\t0.516611\t0.000000\t0.000000\t\n"
    "1.451953\t0.428411\t0.385131\t0.208592\t2.727747\t0.960455\t0.818144\t0.387724\t0.094159\t0.505862\t0.000000\t0.000000\t\n"
    "1.566218\t0.473439\t0.427631\t0.237855\t2.948912\t1.086166\t0.936707\t0.501297\t0.119543\t0.523536\t0.000000\t0.000000\t\n"
    "1.675471\t0.521825\t0.475729\t0.272262\t3.193457\t1.243298\t1.083364\t0.649272\t0.158134\t0.577461\t0.000000\t0.000000\t\n"
    "1.723030\t0.552713\t0.511136\t0.296651\t3.379735\t1.389606\t1.227587\t0.815935\t0.206630\t0.669453\t0.000000\t0.000000\t\n"
    "1.656716\t0.548235\t0.520265\t0.300842\t3.463371\t1.503288\t1.361499\t1.007979\t0.262361\t0.806790\t0.000000\t0.000000\t\n"
    "1.452068\t0.493784\t0.486821\t0.275726\t3.395870\t1.534909\t1.443890\t1.188224\t0.304093\t0.956121\t0.000000\t0.000000\t\n"
    "1.112886\t0.388296\t0.403398\t0.219262\t3.186229\t1.473342\t1.464088\t1.363711\t0.320924\t1.107249\t0.000000\t0.000000\t\n"
    "0.656577\t0.238812\t0.266355\t0.135430\t2.833691\t1.302328\t1.392225\t1.521940\t0.297432\t1.238710\t0.000000\t0.000000\t\n"
    "0.265338\t0.105946\t0.129427\t0.064095\t2.423469\t1.069939\t1.224242\t1.564579\t0.242230\t1.297541\t0.000000\t0.000000\t\n"
    "0.107883\t0.039366\t0.049028\t0.027633\t2.029292\t0.842916\t1.005018\t1.394298\t0.191003\t1.284072\t0.000000\t0.000000\t\n"
    "0.095366\t0.025410\t0.025994\t0.017102\t1.672903\t0.647573\t0.773369\t0.979280\t0.159737\t1.229525\t0.000000\t0.000000\t\n"
    "0.115516\t0.028099\t0.025843\t0.016558\t1.364680\t0.489291\t0.551942\t0.444687\t0.141105\t1.157293\t0.000000\t0.000000\t\n";

// Index k here pairs with index k of kSearch, and the check on a run without a message relies on
// Settings.txt being at index 4, so a reordering must change all three places.
constexpr const char* kFiles[] = {"Time.txt", "Data.txt", "LD.txt", "clock.pmpt", "Settings.txt"};
// The null entry leaves clock.pmpt out of the directory unless the first byte chooses it.
constexpr const char* kSearch[] = {kSeedTime, kSeedData, "0 1\n12 0\n24 1\n", nullptr,
                                   "solver=bvp4c\nNMax=300\n"};
// Fifty values, the least that ModelInputs asks of P.
constexpr const char* kParams =
    "1.1 1 4 1 0.2 0.01 0.9 8 2 1 2 0.01 8 2 1 2 0.01 1.2 0.6 2.2 0.2 0.01 1 1 4 0.7 0.2 0.01 "
    "0.9 8 2 1 2 0.01 8 2 1 2 0.01 3 0.2 0.01 1.2 0.2 0.01 0.01 0 0 0 0\n";
// One initial value for each of the twelve states.
constexpr const char* kStates = "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0 0\n";
// Twelve codes, so a row of Data.txt holds twelve numbers; adding or dropping a code here needs
// the same change to the columns of kSeedData.
constexpr const char* kCodes = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n25\n29\n";
// Bounds a Settings.txt that selects an initial-value method instead.
constexpr std::size_t kRowCeiling = 20000;

// A file that cannot be opened gives an empty string, not an error, so callers that care test for
// existence or for empty text. Binary mode keeps the line ends as they were written.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts line ends, so a last line without one is left out: "1\n2" counts as 1.
std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// "nan" or "inf" in any letter case: a value that is not finite.
bool hasNonFinite(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can become.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s.find("nan") != std::string::npos || s.find("inf") != std::string::npos;
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the run
// opens it.
void write(const std::filesystem::path& p, const char* data, std::size_t size) {
  std::ofstream(p, std::ios::binary).write(data, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the choice of file, so an empty input has nothing to run.
  if (size == 0) return 0;
  const std::filesystem::path dir = qv::fuzz::scratchDir() / "search";
  // The directory has the same name for every input; emptying it first keeps an earlier run's
  // ReturnMsg.txt or Floquet.txt from being taken for this one's.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Params.txt") << kParams;
  std::ofstream(dir / "States.txt") << kStates;
  std::ofstream(dir / "clock.ops") << kCodes;
  // A first byte of 7 gives 7 % 5 = 2, which is LD.txt.
  const std::size_t chosen = data[0] % std::size(kFiles);
  for (std::size_t k = 0; k < std::size(kFiles); ++k) {
    if (k == chosen) {
      // An input of one byte writes the chosen file empty, which differs from leaving it out.
      write(dir / kFiles[k], reinterpret_cast<const char*>(data + 1), size - 1);
    } else if (kSearch[k]) {
      std::ofstream(dir / kFiles[k], std::ios::binary) << kSearch[k];
    }
  }
  // The 24 matches the last seed time.
  const int rc = qv::quorvel_99(std::string("clock"), std::string("24"), std::nullopt, dir, kRowCeiling);
  const bool message = std::filesystem::exists(dir / "ReturnMsg.txt");
  // Stays empty without a ReturnMsg.txt, so the test for empty text in the failure branch also
  // catches a missing file.
  const std::string text = message ? slurp(dir / "ReturnMsg.txt") : std::string();
  const bool floquet = std::filesystem::exists(dir / "Floquet.txt");
  if (rc == qv::kExitOk) {
    qv::fuzz::require(std::filesystem::exists(dir / "Time.txt") && std::filesystem::exists(dir / "Data.txt"),
                      "a completed run writes Time.txt and Data.txt");
    const std::string time = slurp(dir / "Time.txt"), rows = slurp(dir / "Data.txt");
    if (!message) {
      // Only a Settings.txt that names an initial-value method runs without a message.
      qv::fuzz::require(chosen == 4 && !floquet, "a completed search reports its outcome");
      qv::fuzz::require(lines(rows) == lines(time), "Data.txt has a line per time");
      return 0;
    }
    // The whole text is compared, so even a line end after the sentence would count as a different
    // outcome.
    const bool found = text == "Limit cycle found successfully!";
    qv::fuzz::require(found || text == "BVS does not converge! Using seed instead." ||
                          text == "Limit cycle not found! Using seed instead.",
                      "a completed search reports one of the three outcomes");
    // Row counts and finite values are asked of a found cycle only; for the other two outcomes the
    // checks stop at both files being there and Floquet.txt being absent.
    if (found) {
      // Two is the least number of times that can span a period, a start and an end.
      qv::fuzz::require(lines(time) >= 2 && lines(rows) == lines(time), "a found cycle has a row per time");
      // Looks at the text of the files rather than at parsed numbers, so one such word anywhere is
      // enough to fail.
      qv::fuzz::require(!hasNonFinite(time) && !hasNonFinite(rows), "a found cycle is finite");
      // One line for each multiplier, and a system of twelve states has twelve. The file is read
      // only when it exists, as && stops at a false floquet.
      qv::fuzz::require(floquet && lines(slurp(dir / "Floquet.txt")) == 12,
                        "a found cycle has its twelve multipliers");
    } else {
      qv::fuzz::require(!floquet, "Floquet.txt only for a found cycle");
    }
  } else {
    qv::fuzz::require(rc == qv::kExitFailed, "a failed search exits with 1");
    qv::fuzz::require(!text.empty() && qv::fuzz::isOneCleanLine(text), "ReturnMsg.txt holds one clean line");
    qv::fuzz::require(!floquet, "a failed run leaves no Floquet.txt");
  }
  return 0;
}
