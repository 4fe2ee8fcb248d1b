// One use of a C++ type as an argument, chosen by two macros: VALUE_TYPE (one of the names
// below) and ENTRY (make_arg, make_message, writer_add). Built by the compile_errors tests, which
// expect the refused types to stop the compiler with their message and the accepted one to compile.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "tessera/args.h"
#include "tessera/writer.h"

namespace {

using Accepted = std::int32_t;
// The one of long and long long that is not std::int64_t.
using NonPortableLong = std::conditional_t<std::is_same_v<long, std::int64_t>, long long, long>;
using Unsigned = unsigned;
using Character = char;
using Pointer = const int*;
using NullPointer = std::nullptr_t;
using LongDouble = long double;
enum class Enumeration { One };

#define MAKE_ARG 1
#define MAKE_MESSAGE 2
#define WRITER_ADD 3

}  // namespace

int main() {
  const VALUE_TYPE value{};
#if ENTRY == MAKE_ARG
  const tessera::OSCArg made = tessera::makeArg(value);
  return made.Type.size() == 1 ? 0 : 1;
#elif ENTRY == MAKE_MESSAGE
  const tessera::OSCMessage made = tessera::makeMessage("/x", 1.0f, value);
  return made.Args.size() == 2 ? 0 : 1;
#elif ENTRY == WRITER_ADD
  std::uint8_t memory[64];
  tessera::OSCWriter writer{memory};
  return writer.beginMessage("/x").add(value).endMessage().bytes().ok() ? 0 : 1;
#else
#error "ENTRY names no entry point"
#endif
}
