// Runs the fuzz target without libFuzzer, over fixed inputs, so that any
// compiler builds it and every test run exercises it: the files named on
// the command line, or, with none, a few inputs built here that reach each
// branch of the target (a full class, an empty one, a count beyond its
// capacity, a letter that names no class, the status table).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Route.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A record followed by (operation, letter) pairs: 0 reserves, 1 cancels,
// 2 prints the status.
std::string input(const Route& record, const std::string& operations) {
  std::string bytes(sizeof record, '\0');
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes + operations;
}

std::vector<std::string> builtInInputs() {
  std::string everyStep;
  for (const char letter : std::string("AaBbCcDd1")) {
    everyStep += {'\0', letter, '\1', letter, '\2', letter};
  }
  return {
      input(Route("PATRA-ATHINA", "TRAIN", 0, 0, 0), everyStep),
      input(Route("PATRA-ANKONA", "BOAT", 0, 10, 24), everyStep),
      input(Route("ATHINA-N.YORK", "AIRPLANE", 4, 15, 0), everyStep + everyStep),
      input(Route("unknown", "unknown", INT_MAX, INT_MIN, -1), everyStep),
      std::string(sizeof(Route), '\xff') + everyStep,
      std::string(sizeof(Route) - 1, 'x'),  // too short to be a record
  };
}

bool readWhole(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && in.is_open();
}

void replay(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    for (const std::string& bytes : builtInInputs()) replay(bytes);
    std::printf("replayed %zu built-in inputs\n", builtInInputs().size());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    if (!readWhole(argv[i], bytes)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    replay(bytes);
  }
  std::printf("replayed %d inputs\n", argc - 1);
  return 0;
}
