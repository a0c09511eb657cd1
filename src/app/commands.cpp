#include "app/commands.h"

#include "app/profile_commands.h"

namespace reduri {

Dispatcher make_dispatcher(AppState& state, SecretStore& secrets, Tasks&) {
  Dispatcher dispatcher;
  add_profile_commands(dispatcher, state, secrets);
  return dispatcher;
}

}  // namespace reduri
