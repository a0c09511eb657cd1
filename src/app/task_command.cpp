#include "app/task_command.h"

namespace reduri {

Dispatcher::AsyncCommand as_task(Tasks& tasks, std::string what, Dispatcher::Command body) {
  return [&tasks, what = std::move(what), body = std::move(body)](const nlohmann::json& args, Reply reply) {
    tasks.run(what, [body, args] { return body(args); }, std::move(reply));
  };
}

}  // namespace reduri
