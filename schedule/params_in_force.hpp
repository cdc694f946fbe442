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
#include <span>
#include <vector>

#include "schedule/perturbations.hpp"

namespace qv {

class ParamsInForce {
 public:
  // base: the parameters the model uses; a record whose position lies
  // outside it is ignored.
  ParamsInForce(std::span<const double> base, const std::vector<ParamPerturbation>& pets)
      : base_(base.begin(), base.end()),
        P_(base_),
        breaks_(perturbationSwitchTimes(pets)),
        enter_(breaks_.size()),
        leave_(breaks_.size()),
        active_(base_.size()),
        dirty_(base_.size(), 0) {
    // Before the first switch time no record is active; every t but NaN lies
    // at or after it (it is -Inf when a window opens there).
    for (const ParamPerturbation& p : pets) {
      const ActiveWindow w = activeWindow(p);
      if (w.never || !(p.param >= 1 && p.param <= static_cast<double>(base_.size()))) continue;
      records_.push_back({static_cast<std::size_t>(p.param) - 1, p.size, p.type});
      const std::size_t id = records_.size() - 1;  // file order is kept
      enter_[position(w.start)].push_back(id);
      if (!w.forEver) leave_[position(w.end)].push_back(id);
    }
  }

  // The switch times of the records, ascending: the parameters stay the same
  // from one of them to the next.
  std::span<const double> switchTimes() const { return breaks_; }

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
