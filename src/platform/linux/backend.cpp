#include "platform/linux/backend.h"

#include "app/commands.h"

namespace reduri {

Backend::Backend(std::shared_ptr<Notifier> notifier)
    : state(Store::load()), dispatcher(make_dispatcher(state, secrets, tasks)) {
  state.supervisor.set_app_handle(std::move(notifier));
}

}  // namespace reduri
