/*
 * Builds the dump's own part of a packet's lines, the sender and the arrival time, and hands it to
 * the library's printer, which writes the rest. Text puts the time first, JSON the sender.
 */
#include "render.h"

#include <new>

#include "values.h"

namespace tessera::dump {

void appendPacket(std::string& out, const OSCPacketView& packet, const LineStart& start,
                  OutputFormat format, const AddressFilter& filter) {
  // The dump's own fields, ahead of the library's part of each line.
  std::string fields;
  if (format == OutputFormat::Text) {
    if (start.Arrived) {
      cli::appendUtcTime(fields, *start.Arrived);
      fields += ' ';
    }
    if (!start.Sender.empty()) fields.append(start.Sender).push_back(' ');
  } else {
    if (!start.Sender.empty()) {
      fields = "\"from\":";
      appendJsonString(fields, start.Sender);
    }
    if (start.Arrived) {
      // A comma goes in only after a sender, so an arrival alone does not begin with one.
      if (!fields.empty()) fields += ',';
      fields += "\"arrived\":\"";
      cli::appendUtcTime(fields, *start.Arrived);
      fields += '"';
    }
  }
  PrintOptions options;
  options.Format = format == OutputFormat::Text ? PrintFormat::Text : PrintFormat::Json;
  (format == OutputFormat::Text ? options.LinePrefix : options.JsonMembers) = fields;
  options.Filter = &filter;
  // A false result is treated as running out of memory and thrown, since this function returns no
  // status.
  if (!tessera::appendPacket(out, packet, options)) throw std::bad_alloc{};
}

}  // namespace tessera::dump
