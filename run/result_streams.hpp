// The result files written as the rows are recorded: Time.txt, Data.txt,
// LD.txt, Temp.txt and ParamVals.txt grow in temporary files of the working
// directory during the run and are renamed into place at its end, so that
// memory does not grow with the run and a failed run leaves no result file.
#pragma once

#include <string>
#include <vector>

#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"
#include "run/run_state.hpp"
#include "schedule/recorder.hpp"

namespace qv {

class ResultStreams final : public RowStream {
 public:
  ResultStreams() = default;
  // Opens the temporary files of the result files the run will write, after
  // the inputs are read (the flags and PETURBED_PARAMS decide which). A file
  // that cannot be created fails with the invalid-file error naming its
  // result file.
  void open(const RunContext& ctx);
  // Removes the temporary files not yet put in place.
  ~ResultStreams() override;
  ResultStreams(const ResultStreams&) = delete;
  ResultStreams& operator=(const ResultStreams&) = delete;

  void write(double t, std::span<const double> outputs, std::span<const double> light,
             std::span<const double> temperature, std::span<const double> params) override;

  // Closes the files and puts them in place in the writing order Time.txt,
  // Data.txt, LD.txt, Temp.txt, Vern.txt (written here, under a temporary
  // name as the others), ParamVals.txt. A file that cannot be put in place (a
  // directory, or one that may not be written, is found before the first
  // rename) fails with the invalid-file error naming it.
  void finish(const RunContext& ctx);

 private:
  struct Stream {
    std::string path;  // the result file
    std::string temporary;
    numeric::TextFile file;
    bool open = false;
  };
  void openStream(Stream& s, const std::string& path);

  Stream time_, data_, light_, temperature_, vern_, params_;
};

}  // namespace qv
