/*
 * Looks a command up by name and turns its outcome, a thrown exception included, into a reply.
 * Both kinds of command share one table; the kind found decides whether the answer is made here or
 * left to the command.
 */
#include "app/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

namespace reduri {

// A name added again replaces the earlier command, even one of the other kind.
void Dispatcher::add(std::string name, Command command) {
  commands_.insert_or_assign(std::move(name), std::move(command));
}

void Dispatcher::add_async(std::string name, AsyncCommand command) {
  commands_.insert_or_assign(std::move(name), std::move(command));
}

namespace {

Result<Json> run_guarded(std::string_view name, const Dispatcher::Command& command,
                         const nlohmann::json& args) {
  try {
    return command(args);
  } catch (const std::exception& e) {
    return fail(fmt::format("command `{}` failed: {}", name, e.what()));
  }
}

}  // namespace

void Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) const {
  auto found = commands_.find(name);
  if (found == commands_.end()) {
    reply(fail(fmt::format("unknown command `{}`", name)));
    return;
  }
  if (!args.is_object()) {
    reply(fail(fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name)));
    return;
  }
  if (const auto* command = std::get_if<Command>(&found->second)) {
    // The reply is called outside the guard, so an exception from the reply itself is not reported
    // as the command's failure.
    reply(run_guarded(name, *command, args));
    return;
  }
  // A command that throws before it handed its work on is answered with the failure; should it
  // answer after all, that second answer is dropped.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Copies of this callback share one flag. The exchange is atomic, so when a worker and the
  // handler below answer at the same time, one gets through.
  Reply once = [answered, reply = std::move(reply)](Result<Json> result) {
    if (!answered->exchange(true)) reply(std::move(result));
  };
  try {
    // `args` is still the caller's object: a command that works on after returning needs its own
    // copy.
    std::get<AsyncCommand>(found->second)(args, once);
  } catch (const std::exception& e) {
    once(fail(fmt::format("command `{}` failed: {}", name, e.what())));
  }
}

}  // namespace reduri
