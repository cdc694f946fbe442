// The parameter vector in force, kept from one evaluation to the next. It
// changes only at the times where a perturbation switches on or off, so an
// evaluation between two such times costs a comparison, and one that crosses
// them re-applies only the records of the parameters they touch. The values
// are those of param_t, bit for bit: each parameter is its base value with its
// active records applied in file order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "schedule/perturbations.hpp"

namespace qv {

class ParamsInForce {
 public:
  // base: the parameters the model uses; every record's position lies within it.
  ParamsInForce(std::span<const double> base, const std::vector<ParamPerturbation>& pets)
      : base_(base.begin(), base.end()), P_(base_), active_(base_.size()), dirty_(base_.size(), 0) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // A record is active on [on, end): end is off when on < off, +Inf when
    // on > off (for ever); with on == off or a NaN it is never active.
    std::vector<std::pair<double, double>> spans(pets.size());
    for (std::size_t r = 0; r < pets.size(); ++r) {
      const ParamPerturbation& p = pets[r];
      const double end = p.on < p.off ? p.off : p.on > p.off ? kInf : p.on;
      spans[r] = {p.on, end};
      if (!(p.on < end) || p.on == kInf || !(p.param >= 1 && p.param <= static_cast<double>(base_.size())))
        continue;
      if (p.on != -kInf) breaks_.push_back(p.on);
      if (end != kInf) breaks_.push_back(end);
    }
    std::sort(breaks_.begin(), breaks_.end());
    breaks_.erase(std::unique(breaks_.begin(), breaks_.end()), breaks_.end());
    enter_.resize(breaks_.size());
    leave_.resize(breaks_.size());
    for (std::size_t r = 0; r < pets.size(); ++r) {
      const auto [on, end] = spans[r];
      if (!(on < end) || on == kInf || !(pets[r].param >= 1 && pets[r].param <= static_cast<double>(base_.size())))
        continue;
      records_.push_back({static_cast<std::size_t>(pets[r].param) - 1, pets[r].size, pets[r].type});
      const std::size_t id = records_.size() - 1;  // file order is kept
      if (on == -kInf) {
        insertActive(id);
      } else {
        enter_[position(on)].push_back(id);
      }
      if (end != kInf) leave_[position(end)].push_back(id);
    }
    recompute();
  }

  // The parameters in force at t. Moves from the interval of the last call
  // across the switch times between it and t.
  std::span<const double> at(double t) {
    if (std::isnan(t)) return base_;  // no record is active at NaN
    while (k_ < breaks_.size() && breaks_[k_] <= t) {
      for (std::size_t id : enter_[k_]) insertActive(id);
      for (std::size_t id : leave_[k_]) eraseActive(id);
      ++k_;
    }
    while (k_ > 0 && breaks_[k_ - 1] > t) {
      --k_;
      for (std::size_t id : leave_[k_]) insertActive(id);
      for (std::size_t id : enter_[k_]) eraseActive(id);
    }
    recompute();
    return P_;
  }

 private:
  struct Record {
    std::size_t param;  // position in the parameter vector, from 0
    double size;
    char type;
  };

  std::size_t position(double time) const {
    return static_cast<std::size_t>(std::lower_bound(breaks_.begin(), breaks_.end(), time) -
                                    breaks_.begin());
  }

  void insertActive(std::size_t id) {
    auto& list = active_[records_[id].param];
    list.insert(std::lower_bound(list.begin(), list.end(), id), id);
    markDirty(records_[id].param);
  }

  void eraseActive(std::size_t id) {
    auto& list = active_[records_[id].param];
    const auto it = std::lower_bound(list.begin(), list.end(), id);
    if (it != list.end() && *it == id) list.erase(it);
    markDirty(records_[id].param);
  }

  void markDirty(std::size_t param) {
    if (!dirty_[param]) {
      dirty_[param] = 1;
      dirtyList_.push_back(param);
    }
  }

  // Rebuilds the parameters whose active records changed.
  void recompute() {
    for (std::size_t param : dirtyList_) {
      double v = base_[param];
      for (std::size_t id : active_[param]) v = applyPerturbation(v, records_[id].type, records_[id].size);
      P_[param] = v;
      dirty_[param] = 0;
    }
    dirtyList_.clear();
  }

  std::vector<double> base_;
  std::vector<double> P_;
  std::vector<Record> records_;                     // the records that can be active, file order
  std::vector<double> breaks_;                      // distinct switch times, ascending
  std::vector<std::vector<std::size_t>> enter_;     // records switching on at breaks_[k]
  std::vector<std::vector<std::size_t>> leave_;     // records switching off at breaks_[k]
  std::vector<std::vector<std::size_t>> active_;    // per parameter, its active records ascending
  std::vector<char> dirty_;
  std::vector<std::size_t> dirtyList_;
  std::size_t k_ = 0;  // switch times not after the last call's t
};

}  // namespace qv
