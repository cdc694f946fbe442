// Result files streamed during the run and put in place at its end.
#include "run/result_streams.hpp"

#include <filesystem>
#include <system_error>

namespace qv {

namespace nm = numeric;

namespace {

// The invalid-file error of a result file that cannot be written.
[[noreturn]] void cannotWrite(const std::string& path, const std::string& reason) {
  throw nm::InvalidFileError("Invalid file identifier: could not open " + path + " for writing (" +
                             reason + ").");
}

}  // namespace

void ResultStreams::open(const RunContext& ctx) {
  const RunState& s = ctx.state;
  openStream(time_, ctx.file("Time.txt"));
  openStream(data_, ctx.file("Data.txt"));
  if (s.HAS_LD > 0) openStream(light_, ctx.file("LD.txt"));
  if (s.HAS_TEMP > 0) openStream(temperature_, ctx.file("Temp.txt"));
  if (!s.PETURBED_PARAMS.empty()) {
    openStream(params_, ctx.file("ParamVals.txt"));
    nm::writeRow(params_.file, s.PETURBED_PARAMS);
  }
}

void ResultStreams::openStream(Stream& s, const std::string& path) {
  s.path = path;
  s.temporary = path + ".tmp";
  s.file = nm::fopen(s.temporary, "wt");
  if (s.file.id() < 0) {
    try {
      nm::fprintf(s.file, "");  // the error of a file that did not open, with its reason
    } catch (const nm::InvalidFileError& e) {
      std::string message = e.what();
      const std::size_t at = message.find(s.temporary);
      if (at != std::string::npos) message.replace(at, s.temporary.size(), path);
      throw nm::InvalidFileError(message);
    }
  }
  s.open = true;
}

ResultStreams::~ResultStreams() {
  for (Stream* s : {&time_, &data_, &light_, &temperature_, &params_}) {
    if (!s->open) continue;
    try {
      nm::fclose(s->file);
    } catch (...) {
      // The file is removed below whatever its state.
    }
    std::error_code ec;
    std::filesystem::remove(s->temporary, ec);
  }
}

void ResultStreams::write(double t, std::span<const double> outputs, std::span<const double> light,
                          std::span<const double> temperature, std::span<const double> params) {
  const double time[1] = {t};
  nm::fprintf(time_.file, "%f\n", time);
  nm::writeRow(data_.file, outputs);
  if (light_.open) nm::writeRow(light_.file, light);
  if (temperature_.open) nm::fprintf(temperature_.file, "%f\n", temperature);
  if (params_.open) nm::writeRow(params_.file, params);
}

void ResultStreams::finish(const RunContext& ctx) {
  auto putInPlace = [](Stream& s) {
    if (!s.open) return;
    nm::fclose(s.file);
    std::error_code ec;
    std::filesystem::rename(s.temporary, s.path, ec);
    if (ec) cannotWrite(s.path, ec.message());
    s.open = false;
  };
  putInPlace(time_);
  putInPlace(data_);
  putInPlace(light_);
  putInPlace(temperature_);
  const RunState& s = ctx.state;
  if (s.HAS_VERN > 0) {
    nm::TextFile f = nm::fopen(ctx.file("Vern.txt"), "wt");
    for (const std::string& line : s.VERN_VALS) nm::fprintf(f, "%s", line);
    nm::fclose(f);
  }
  putInPlace(params_);
}

}  // namespace qv
