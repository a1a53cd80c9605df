/*
 * Finds the real test databases and makes per-test scratch folders in the build tree. Also reads
 * and writes whole files, runs shell commands, and pulls number lists out of JSON reports. The
 * functions share no state, and each returns an empty result or throws on failure.
 */
#include "tests/support/testdata.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace sorrelon::test {
namespace fs = std::filesystem;

fs::path RealMdfDir() {
  // A set, non-empty variable wins outright: if it names no directory the result is empty, with no
  // fallback to the source tree.
  if (const char* env = std::getenv("SORRELON_TESTDATA"); env && *env) {
    if (fs::is_directory(env)) return env;
    return {};
  }
  fs::path p = fs::path(SORRELON_SOURCE_DIR).parent_path() / "shared" / "testdata" / "mdf";
  if (fs::is_directory(p)) return p;
  return {};
}

std::vector<fs::path> RealMdfFiles() {
  std::vector<fs::path> out;
  fs::path dir = RealMdfDir();
  if (dir.empty()) return out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".mdf") out.push_back(e.path());
  // Sorted so the order of the directory listing cannot change which file a test sees first.
  std::sort(out.begin(), out.end());
  return out;
}

fs::path TempDir(const std::string& name) {
  fs::path p = fs::path(SORRELON_BINARY_DIR) / "testtmp" / name;
  // Any leftovers from an earlier run are removed, so each test starts with an empty folder.
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::vector<uint8_t> ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Checked after the write, so a failed open or a short write both throw.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

int Run(const std::string& cmd, std::string* out) {
  // Stderr is merged into the captured text.
  std::string full = cmd + " 2>&1";
  FILE* f = ::popen(full.c_str(), "r");
  if (!f) return -1;
  std::array<char, 4096> buf;
  std::string text;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) text.append(buf.data(), n);
  int rc = ::pclose(f);
  if (out) *out = text;
  if (rc == -1) return -1;
  // Returns -1 when the pipe cannot be opened or closed, and 128 when the command did not exit
  // normally.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

std::set<int64_t> ReportNumbers(const fs::path& report, const std::string& key) {
  std::set<int64_t> out;
  if (!fs::exists(report)) return out;
  const std::vector<uint8_t> bytes = test::ReadFileBytes(report);
  const std::string text(bytes.begin(), bytes.end());
  std::smatch m;
  // Only the first list for the key is read. For "bad": [3, -1, ] the result is {-1, 3}.
  if (!std::regex_search(text, m, std::regex("\"" + key + "\":\\s*\\[([-0-9,\\s]*)\\]"))) return out;
  std::stringstream list(m[1].str());
  std::string item;
  while (std::getline(list, item, ',')) {
    // Pieces with no digit, such as the empty piece after a trailing comma, are skipped rather
    // than passed to stoll.
    if (item.find_first_of("0123456789") != std::string::npos) out.insert(std::stoll(item));
  }
  return out;
}

}  // namespace sorrelon::test
