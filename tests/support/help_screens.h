// The tool's three help screens as users see them, byte for byte: the contract that the
// in-process, hostile and process tests (Linux and Windows) and the command fuzzer check the
// output against.
#pragma once

#include <string_view>

namespace tessera::testing_screens {

// tessera --help, -h, help, h, and the screen after a usage error: 353 bytes.
inline constexpr std::string_view kHelpScreen =
    "NAME:\n"
    "   tessera - make osc bytes\n"
    "\n"
    "USAGE:\n"
    "   tessera [global options]\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --address string                 OSC address\n"
    "   --arg string [ --arg string ]    OSC args\n"
    "   --type string [ --type string ]  OSC types\n"
    "   --slip                           whether to slip encode the OSC Message bytes\n"
    "   --help, -h                       show help\n";

// The shorter form printed when the address is missing.
inline constexpr std::string_view kSubcommandFormScreen =
    "NAME:\n"
    "   tessera - make osc bytes\n"
    "\n"
    "USAGE:\n"
    "   tessera\n"
    "\n"
    "OPTIONS:\n"
    "   --address string                 OSC address\n"
    "   --arg string [ --arg string ]    OSC args\n"
    "   --type string [ --type string ]  OSC types\n"
    "   --slip                           whether to slip encode the OSC Message bytes\n"
    "   --help, -h                       show help\n";

// tessera help help: the screen of the help command, 344 bytes.
inline constexpr std::string_view kHelpCommandScreen =
    "NAME:\n"
    "   tessera help - Shows a list of commands or help for one command\n"
    "\n"
    "USAGE:\n"
    "   tessera help [command]\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --address string                 OSC address\n"
    "   --arg string [ --arg string ]    OSC args\n"
    "   --type string [ --type string ]  OSC types\n"
    "   --slip                           whether to slip encode the OSC Message bytes\n";

}  // namespace tessera::testing_screens
