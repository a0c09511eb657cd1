#pragma once
// Where the application's runs are contained, chosen once at start-up before any thread starts a
// process: in a scope the user's service manager delegates to us (asked over the session bus with
// StartTransientUnit, Delegate=yes: the way desktops place applications), else in a cgroup of our
// own in a cgroup v2 hierarchy we may write, else nowhere (runs are tracked). Whatever is chosen,
// `description` says it in a sentence, with the reason when a way was not available.
//
// choose_containment blocks for up to `limit` while the service manager answers; it runs on the
// thread that starts the application, before the window exists.

#include <chrono>
#include <memory>
#include <string>

#include "os/cgroup_home.h"

namespace reduri {

struct ContainmentChoice {
  std::shared_ptr<const CgroupHome> home;  // none: runs are tracked
  std::string description;
};

ContainmentChoice choose_containment(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The scope's unit name: "app-vornako-reduri-{pid}.scope".
std::string scope_unit_name();

}  // namespace reduri
