// One typed method whose handler takes a parameter of the type PARAMETER_TYPE (one of the names
// below), or, with ENTRY=READER, one read of that type through the argument reader. Built by the
// compile_errors tests, which expect the refused types to stop the compiler with their message and
// the accepted one to compile.
#include <cstdint>
#include <string>
#include <string_view>

#include "tessera/dispatch.h"
#include "tessera/typed.h"

namespace {

using Accepted = const std::string_view&;
using Unsigned = unsigned;
using LongDouble = long double;
using Pointer = const char*;
using OwnedText = std::string;
using MutableReference = std::int32_t&;

#define HANDLER 1
#define READER 2

}  // namespace

int main() {
#if ENTRY == HANDLER
  tessera::Dispatcher methods;
  return methods.addMethod("/x", [](float, PARAMETER_TYPE) {}).ok() ? 0 : 1;
#elif ENTRY == READER
  const std::uint8_t bytes[] = {'/', 'x', 0, 0, ',', 0, 0, 0};
  tessera::ArgReader args(tessera::viewMessage(bytes).value());
  return args.next<std::remove_cvref_t<PARAMETER_TYPE> >() ? 1 : 0;
#else
#error "ENTRY names no entry point"
#endif
}
