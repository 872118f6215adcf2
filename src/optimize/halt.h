// When a run of the optimiser must stop: the caller's stop flag or a
// deadline on the steady clock, whichever comes first.
//
// A plain value read by every part of a run; `due` may be called from any
// thread (the flag is atomic, the deadline fixed).
#ifndef TREVALON_OPTIMIZE_HALT_H_
#define TREVALON_OPTIMIZE_HALT_H_

#include <atomic>
#include <chrono>

namespace trevalon {

using Clock = std::chrono::steady_clock;

// When work must end: the caller's stop flag is set or the deadline passed.
// Checked between pieces, each of which takes well under a millisecond.
class Halt {
 public:
  Halt(const std::atomic<bool>* flag, Clock::time_point deadline) : flag_(flag), deadline_(deadline) {}

  bool due() const {
    if (flag_ != nullptr && flag_->load(std::memory_order_relaxed)) return true;
    return deadline_ != Clock::time_point::max() && Clock::now() >= deadline_;
  }
  Halt until(Clock::time_point deadline) const { return {flag_, deadline}; }

 private:
  const std::atomic<bool>* flag_;
  Clock::time_point deadline_;
};

// `seconds` after `begin`; spans beyond what the clock can count (and
// infinity) mean no limit, rather than overflowing into the past.
inline Clock::time_point deadline_after(Clock::time_point begin, double seconds) {
  constexpr double kUnlimitedSeconds = 1e9;  // about 32 years
  if (!(seconds < kUnlimitedSeconds)) return Clock::time_point::max();
  return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_HALT_H_
