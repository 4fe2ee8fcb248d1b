#include "render.h"

#include <new>

#include "values.h"

namespace tessera::dump {

void appendPacket(std::string& out, const OSCPacketView& packet, std::string_view sender,
                  OutputFormat format, const AddressFilter& filter) {
  // The sender's own field, ahead of the library's part of each line.
  std::string fields;
  if (!sender.empty()) {
    if (format == OutputFormat::Text) {
      fields.append(sender).push_back(' ');
    } else {
      fields = "\"from\":";
      appendJsonString(fields, sender);
    }
  }
  PrintOptions options;
  options.Format = format == OutputFormat::Text ? PrintFormat::Text : PrintFormat::Json;
  (format == OutputFormat::Text ? options.LinePrefix : options.JsonMembers) = fields;
  options.Filter = &filter;
  if (!tessera::appendPacket(out, packet, options)) throw std::bad_alloc{};
}

}  // namespace tessera::dump
