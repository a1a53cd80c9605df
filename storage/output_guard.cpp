/*
 * Builds each refusal message from the header's prefix followed by the path, and keeps the
 * protected list without duplicates; Refusal turns Check's verdict into that text, or nullopt for
 * kNone.
 */
#include "storage/output_guard.h"

namespace sorrelon {

std::string OutputRefusalText(OutputRefusal why, const std::string& path) {
  switch (why) {
    case OutputRefusal::kIsSource: return std::string(kOutputIsSource) + path;
    case OutputRefusal::kIsDisk: return std::string(kOutputIsDisk) + path;
    case OutputRefusal::kOnSource: return std::string(kOutputOnSource) + path;
    case OutputRefusal::kNone: break;
  }
  return {};
}

void OutputGuard::Protect(const std::string& path) {
  if (path.empty()) return;
  for (const std::string& p : protected_)
    if (p == path) return;
  protected_.push_back(path);
  // Dropping the cached facts makes the next Check look into the protected paths again, this one
  // included.
  facts_.reset();
}

std::optional<std::string> OutputGuard::Refusal(const std::string& outPath) const {
  const OutputRefusal why = Check(outPath);
  if (why == OutputRefusal::kNone) return std::nullopt;
  return OutputRefusalText(why, outPath);
}

}  // namespace sorrelon
