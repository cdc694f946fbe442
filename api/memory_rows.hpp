// The rows of an initial-value run kept in memory as they are recorded, in
// chunks growing to 1 MiB that each go back to the system once copied: the
// result's arrays are assembled at the end with little more memory than they
// take (a run of one chunk hands it over whole).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "schedule/recorder.hpp"

namespace qv {

// Doubles appended in chunks; take() gives them as one vector.
class ChunkedValues {
 public:
  void append(std::span<const double> values) {
    while (!values.empty()) {
      if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
        // Chunks grow from small to kChunk, so a short run takes little.
        const std::size_t capacity =
            chunks_.empty() ? kFirstChunk : std::min(kChunk, 2 * chunks_.back().capacity());
        chunks_.emplace_back();
        chunks_.back().reserve(capacity);
      }
      std::vector<double>& c = chunks_.back();
      const std::size_t n = std::min(values.size(), c.capacity() - c.size());
      c.insert(c.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
      values = values.subspan(n);
      size_ += n;
    }
  }
  std::size_t size() const { return size_; }
  // Every value in order; each chunk freed once copied, the object empty after.
  std::vector<double> take() {
    if (chunks_.size() == 1) {
      std::vector<double> out = std::move(chunks_.front());
      chunks_.clear();
      size_ = 0;
      return out;
    }
    std::vector<double> out;
    out.reserve(size_);
    for (std::vector<double>& c : chunks_) {
      out.insert(out.end(), c.begin(), c.end());
      std::vector<double>().swap(c);
    }
    chunks_.clear();
    size_ = 0;
    return out;
  }

 private:
  // The largest chunk: large enough to be a mapping of its own, returned
  // whole when freed.
  static constexpr std::size_t kChunk = std::size_t{1} << 17;
  static constexpr std::size_t kFirstChunk = std::size_t{1} << 12;
  std::vector<std::vector<double>> chunks_;
  std::size_t size_ = 0;
};

// The recorder's rows into chunked arrays: times, outputs, light values,
// temperatures and perturbed parameters.
class MemoryRows final : public RowStream {
 public:
  void write(double t, std::span<const double> outputs, std::span<const double> lightValues,
             std::span<const double> temperatureValue, std::span<const double> paramValues) override {
    time.append(std::span<const double>(&t, 1));
    data.append(outputs);
    light.append(lightValues);
    temperature.append(temperatureValue);
    params.append(paramValues);
  }
  ChunkedValues time, data, light, temperature, params;
};

}  // namespace qv
