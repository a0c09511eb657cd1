/*
 * Wraps a synchronous command body as an asynchronous one that hands itself to the executor. Both
 * public functions build the same wrapper and differ only in whether the lane comes from the
 * arguments or stays empty.
 */
#include "app/task_command.h"

namespace reduri {

namespace {

// The runtime a command acts on: its `id`, or the `id` of the profile `rt` it saves.
std::string runtime_lane(const nlohmann::json& args) {
  if (!args.is_object()) return "";
  auto id = args.find("id");
  // An id that is present but not a string ends the search; rt is not consulted.
  if (id != args.end()) return id->is_string() ? id->get<std::string>() : "";
  auto rt = args.find("rt");
  if (rt == args.end() || !rt->is_object()) return "";
  auto rt_id = rt->find("id");
  return rt_id != rt->end() && rt_id->is_string() ? rt_id->get<std::string>() : "";
}

Dispatcher::AsyncCommand in_lane(Executor& executor, std::string what, Dispatcher::Command body, bool by_runtime) {
  return [&executor, what = std::move(what), body = std::move(body), by_runtime](const nlohmann::json& args,
                                                                                 Reply reply) {
    std::string lane = by_runtime ? runtime_lane(args) : "";
    // The work gets its own copies of body and args, as it may run after this call has returned.
    // what is copied too, because the command can be called again.
    executor.run(std::move(lane), what, [body, args] { return body(args); }, std::move(reply));
  };
}

}  // namespace

Dispatcher::AsyncCommand as_task(Executor& executor, std::string what, Dispatcher::Command body) {
  return in_lane(executor, std::move(what), std::move(body), false);
}

Dispatcher::AsyncCommand as_runtime_task(Executor& executor, std::string what, Dispatcher::Command body) {
  return in_lane(executor, std::move(what), std::move(body), true);
}

}  // namespace reduri
