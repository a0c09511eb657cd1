#include "app/task_command.h"

namespace reduri {

namespace {

Dispatcher::AsyncCommand in_lane(Executor& executor, std::string what, Dispatcher::Command body, bool by_runtime) {
  return [&executor, what = std::move(what), body = std::move(body), by_runtime](const nlohmann::json& args,
                                                                                 Reply reply) {
    auto id = args.find("id");
    std::string lane = by_runtime && id != args.end() && id->is_string() ? id->get<std::string>() : "";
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
