#!/usr/bin/env bash
# What the shared library exports: the functions and classes the headers mark TESSERA_API, and
# nothing of tessera::detail. $1: nm, $2: the shared library.
set -euo pipefail
nm_tool=$1
library=$2

exported=$("$nm_tool" -DC --defined-only "$library" | cut -d' ' -f3-)
status=0

# A name of tessera::detail anywhere in a symbol (its own, or a type in its signature or
# template arguments) is the library's inside showing through its interface.
if inside=$(grep -F 'tessera::detail::' <<<"$exported"); then
  echo "exports_test: $library exports names of tessera::detail:" >&2
  echo "$inside" >&2
  status=1
fi

# A few of each header's functions and classes, and the misuse handlers that inline code of the
# headers calls: hidden, they would leave a program that uses them unlinkable.
for name in 'tessera::OSCMessage::ToBytes() const' 'tessera::encodeInto(' \
  'tessera::stringToOSCBytes(' 'tessera::timePointToTimeTag(' 'tessera::viewPacket(' \
  'tessera::decodePacket(' 'tessera::AddressPattern::compile(' 'tessera::patternMatches(' \
  'tessera::Dispatcher::dispatch(' 'tessera::OSCWriter::beginMessage(' 'tessera::slipEncode(' \
  'tessera::SizePrefixDecoder::next(' 'tessera::failedResultAccess(' \
  'tessera::argViewMisuse(' 'tessera::packetViewMisuse(' 'tessera::printPacket(' \
  'tessera::appendPacket(' 'tessera::printQuotedText(' 'tessera::decodeUtf8(' \
  'tessera::Receiver::receive(' 'tessera::Receiver::runDue(' 'tessera::dueTimeOf(' \
  'tessera::SenderAddress::of(' 'tessera::MessageContext::reply(' 'tessera::PacketRing::push(' \
  'tessera::Dispatcher::deliver('; do
  if ! grep -qF "$name" <<<"$exported"; then
    echo "exports_test: $library does not export $name" >&2
    status=1
  fi
done
exit $status
