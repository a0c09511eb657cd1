#pragma once
// Routes a named command with its JSON argument object to the command's body.
//
// Every dispatch answers exactly once through its Reply. Synchronous commands answer before
// dispatch returns, on the calling thread (the shell's main thread). Asynchronous commands answer
// later, from a worker thread; the shell hands that answer back to its own thread. A command that
// throws is answered "command `{name}` failed: {reason}", whichever kind it is.
// Commands are added while the application starts, before the first dispatch; after that the
// dispatcher is read-only and may be used from any thread.

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "app/reply.h"

namespace reduri {

class Dispatcher {
 public:
  // Runs to its end on the calling thread.
  using Command = std::function<Result<Json>(const nlohmann::json& args)>;
  // Returns at once and answers later through the Reply, exactly once.
  using AsyncCommand = std::function<void(const nlohmann::json& args, Reply reply)>;

  void add(std::string name, Command command);
  void add_async(std::string name, AsyncCommand command);

  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply) const;

 private:
  std::map<std::string, std::variant<Command, AsyncCommand>, std::less<>> commands_;
};

}  // namespace reduri
