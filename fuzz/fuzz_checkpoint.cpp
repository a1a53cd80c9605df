// A scan's checkpoint file on arbitrary bytes: it is refused with a reason or
// read as a checkpoint that survives being written and read again.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "scan/checkpoint.h"

using namespace sorrelon;
using sorrelon::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  auto cp = ParseCheckpoint(text, &why);
  if (!cp) {
    Check(!why.empty());
    return 0;
  }
  Check(cp->params.sectorsPerCluster >= 1 && cp->position.counter >= 0 && cp->position.lastUnreadable >= -1);
  Check(cp->last.has_value() == (cp->records > 0));
  auto again = ParseCheckpoint(FormatCheckpoint(*cp));
  Check(again && *again == *cp);
  return 0;
}
