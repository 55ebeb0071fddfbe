// The command-line host's commands. Each command file registers itself with a static
// CommandRegistration, so commands are added without touching the dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbhost {

// Exit statuses: 0 success, 1 the filter or a file failed, 2 a usage error, 128 + N stopped by
// signal N.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct Command {
    const char* name;
    const char* synopsis;                             // one line for the command list
    const char* help;                                 // the full text of `tiffbridge help NAME`
    int (*run)(const std::vector<std::string>& args); // args after the command name
};

void RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

struct CommandRegistration {
    explicit CommandRegistration(const Command& command) { RegisterCommand(command); }
};

} // namespace tbhost
