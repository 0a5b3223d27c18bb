// The message of the latest failure that recorded one, per thread.
#include "libsrc/common/failure_message.h"

#include <utility>

namespace telvar {
namespace {

struct Recorded {
  int status = 0;
  std::string text;
};

Recorded &recorded() {
  thread_local Recorded latest;
  return latest;
}

}  // namespace

int fail_with_message(int status, std::string text) {
  Recorded &latest = recorded();
  latest.status = status;
  latest.text = std::move(text);
  return status;
}

const char *recorded_message(int status) {
  const Recorded &latest = recorded();
  return status != 0 && latest.status == status ? latest.text.c_str() : nullptr;
}

}  // namespace telvar
