// Runs a fuzz target's entry function once on every file of a corpus folder, outside libFuzzer:
// linked with the target's source, it makes each committed seed an ordinary test under every
// compiler and standard library, the Windows build included, so that an input that once failed
// keeps being checked everywhere. The target stops the program on a finding, which fails the
// test; an empty or unreadable folder fails it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) seeds.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "cannot list %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 1;
  }
  // In name order, so that a failing run names the same last seed every time.
  std::sort(seeds.begin(), seeds.end());
  std::vector<std::uint8_t> bytes;
  for (const std::filesystem::path& seed : seeds) {
    if (!readFile(seed, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", seed.string().c_str());
      return 1;
    }
    std::printf("%s\n", seed.filename().string().c_str());
    std::fflush(stdout);
    // An empty vector's data() may be null; the entry function takes a size of 0 with any data.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu seeds, no finding\n", seeds.size());
  return 0;
}
