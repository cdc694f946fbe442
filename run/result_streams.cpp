// Result files streamed during the run and put in place at its end.
#include "run/result_streams.hpp"

#include <filesystem>
#include <system_error>

#include "run/return_msg.hpp"

namespace qv {

namespace nm = numeric;

namespace {

// The invalid-file error of a result file that cannot be written.
[[noreturn]] void cannotWrite(const std::string& path, const std::string& reason) {
  throw nm::InvalidFileError("Invalid file identifier: could not open " + path + " for writing (" +
                             reason + ").");
}

// The text of an error about a temporary file, naming its result file instead:
// the reader of the message knows the result file, not where it was written.
std::string naming(std::string message, const std::string& temporary, const std::string& path) {
  const std::size_t at = message.find(temporary);
  if (at != std::string::npos) message.replace(at, temporary.size(), path);
  return message;
}

// Runs a write or close of a stream's temporary file; its failure names the
// result file.
template <class Op>
void named(const std::string& temporary, const std::string& path, Op op) {
  try {
    op();
  } catch (const nm::WriteError& e) {
    throw nm::WriteError(naming(e.what(), temporary, path));
  }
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
    named(params_.temporary, params_.path, [&] { nm::writeRow(params_.file, s.PETURBED_PARAMS); });
  }
}

void ResultStreams::openStream(Stream& s, const std::string& path) {
  s.path = path;
  s.temporary = path + ".tmp";
  s.file = nm::fcreate(s.temporary);
  // The error of a file that did not open, with its reason; it names the
  // temporary file, as that is the path that could not be opened.
  if (s.file.id() < 0) nm::fprintf(s.file, "\n");
  s.open = true;
}

ResultStreams::~ResultStreams() {
  for (Stream* s : {&time_, &data_, &light_, &temperature_, &vern_, &params_}) {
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
  const Stream* at = &time_;  // the stream being written, for the error
  try {
    nm::writeColumn(time_.file, std::span<const double>(&t, 1));
    at = &data_;
    nm::writeRow(data_.file, outputs);
    if (light_.open) {
      at = &light_;
      nm::writeRow(light_.file, light);
    }
    if (temperature_.open) {
      at = &temperature_;
      nm::writeColumn(temperature_.file, temperature);
    }
    if (params_.open) {
      at = &params_;
      nm::writeRow(params_.file, params);
    }
  } catch (const nm::WriteError& e) {
    throw nm::WriteError(naming(e.what(), at->temporary, at->path));
  }
}

void ResultStreams::finish(const RunContext& ctx) {
  const RunState& s = ctx.state;
  if (s.HAS_VERN > 0) {
    openStream(vern_, ctx.file("Vern.txt"));
    for (const std::string& line : s.VERN_VALS)
      named(vern_.temporary, vern_.path, [&] { nm::fprintf(vern_.file, "%s", line); });
  }
  // In the order they are put in place.
  Stream* const order[] = {&time_, &data_, &light_, &temperature_, &vern_, &params_};
  for (Stream* f : order)
    if (f->open) named(f->temporary, f->path, [&] { nm::fclose(f->file); });
  // A result file that a rename cannot replace fails the run before the
  // first rename, so that then none is replaced.
  for (const Stream* f : order) {
    if (!f->open) continue;
    const std::string why = unreplaceable(f->path);
    if (!why.empty()) cannotWrite(f->path, why);
  }
  for (Stream* f : order) {
    if (!f->open) continue;
    std::error_code ec;
    std::filesystem::rename(f->temporary, f->path, ec);
    if (ec) cannotWrite(f->path, ec.message());
    f->open = false;
  }
}

}  // namespace qv
