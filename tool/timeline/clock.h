// The clocks of the timeline, each a type that carries its conversions: PES timestamps (33
// bits at 90 kHz, wrapping), spans of the 90 kHz clock, and the ticks of kTicksPerSecond that
// frames are counted in.
#pragma once

#include <cstdint>

#include "formats.h"
#include "frame.h"

namespace tolvek {

class Ticks90k;

// Ticks of kTicksPerSecond: a span, or a place on the unwrapped timeline (signed).
class Ticks {
 public:
  constexpr Ticks() = default;
  constexpr explicit Ticks(std::int64_t count) : n_(count) {}
  static constexpr Ticks of(std::uint64_t count) { return Ticks(static_cast<std::int64_t>(count)); }
  static constexpr Ticks seconds(std::int64_t s) { return of(kTicksPerSecond) * s; }

  constexpr std::int64_t count() const { return n_; }
  // The span as a count that cannot be negative: 0 for one that is.
  constexpr std::uint64_t atLeastZero() const { return n_ > 0 ? static_cast<std::uint64_t>(n_) : 0; }
  constexpr Ticks abs() const { return Ticks(n_ < 0 ? -n_ : n_); }
  constexpr Ticks half() const { return Ticks(n_ / 2); }
  // How many spans of frame this is, to the nearest, halves away from zero.
  constexpr std::int64_t roundedFrames(Ticks frame) const {
    return (n_ >= 0 ? n_ + frame.n_ / 2 : n_ - frame.n_ / 2) / frame.n_;
  }
  // The same span on the 90 kHz clock, rounded towards zero.
  Ticks90k at90k() const;

  constexpr Ticks operator+(Ticks o) const { return Ticks(n_ + o.n_); }
  constexpr Ticks operator-(Ticks o) const { return Ticks(n_ - o.n_); }
  constexpr Ticks operator-() const { return Ticks(-n_); }
  constexpr Ticks operator*(std::int64_t k) const { return Ticks(n_ * k); }
  Ticks& operator+=(Ticks o) {
    n_ += o.n_;
    return *this;
  }
  constexpr bool operator<(Ticks o) const { return n_ < o.n_; }
  constexpr bool operator>(Ticks o) const { return n_ > o.n_; }
  constexpr bool operator<=(Ticks o) const { return n_ <= o.n_; }
  constexpr bool operator>=(Ticks o) const { return n_ >= o.n_; }
  constexpr bool operator==(Ticks o) const { return n_ == o.n_; }
  constexpr bool operator!=(Ticks o) const { return n_ != o.n_; }

 private:
  std::int64_t n_ = 0;
};

// A span of the 90 kHz clock that PES timestamps count in, unwrapped.
class Ticks90k {
 public:
  constexpr Ticks90k() = default;
  constexpr explicit Ticks90k(std::int64_t count) : n_(count) {}
  constexpr std::int64_t count() const { return n_; }
  // The same span in ticks of kTicksPerSecond, rounded towards zero.
  constexpr Ticks ticks() const {
    return Ticks(n_ * static_cast<std::int64_t>(kTicksPerSecond) / static_cast<std::int64_t>(kPtsPerSecond));
  }
  constexpr Ticks90k operator+(Ticks90k o) const { return Ticks90k(n_ + o.n_); }
  Ticks90k& operator+=(Ticks90k o) {
    n_ += o.n_;
    return *this;
  }
  constexpr bool operator>(Ticks90k o) const { return n_ > o.n_; }
  constexpr bool operator<(Ticks90k o) const { return n_ < o.n_; }

 private:
  std::int64_t n_ = 0;
};

// A PES timestamp: 33 bits at 90 kHz, that wrap.
class Pts {
 public:
  constexpr Pts() = default;
  constexpr explicit Pts(std::uint64_t value) : v_(value) {}
  constexpr std::uint64_t value() const { return v_; }
  // How far on from earlier: the modular distance, in (-2^32, 2^32].
  constexpr Ticks90k since(Pts earlier) const {
    const std::uint64_t d = (v_ - earlier.v_) & (kPtsWrap - 1);
    return Ticks90k(d > kPtsWrap / 2 ? static_cast<std::int64_t>(d) - static_cast<std::int64_t>(kPtsWrap)
                                     : static_cast<std::int64_t>(d));
  }

 private:
  std::uint64_t v_ = 0;
};

inline Ticks90k Ticks::at90k() const {
  return Ticks90k(n_ * static_cast<std::int64_t>(kPtsPerSecond) / static_cast<std::int64_t>(kTicksPerSecond));
}

}  // namespace tolvek
