// Status values and the small helpers that keep error paths short.
//
// A status is an int: TL_OK, a negative library code, or a positive
// operating-system error number passed through from the file layer.
#pragma once

#include <cstdint>

#include "telvar.h"

namespace telvar {

// File offsets and byte counts that may exceed 32 bits.
using off64 = std::int64_t;

// Returns from the enclosing function when expr yields anything but TL_OK.
#define TL_TRY(...)                                                                               \
  do {                                                                                            \
    if (const int tl_try_status_ = (__VA_ARGS__); tl_try_status_ != TL_OK) return tl_try_status_; \
  } while (0)

// Keeps the first non-OK status of a series of steps that must all run,
// such as the conversions of a transfer that reports TL_ERR_RANGE only at
// the end.
class FirstStatus {
 public:
  FirstStatus &operator&=(int status) {
    if (status_ == TL_OK) status_ = status;
    return *this;
  }
  [[nodiscard]] int value() const { return status_; }
  bool ok() const { return status_ == TL_OK; }

 private:
  int status_ = TL_OK;
};

}  // namespace telvar
