#pragma once
// A command whose whole body, its argument checks included, runs as a task (see tasks.h): the
// calling thread, the window's, only hands the arguments over and returns at once; the answer
// comes from the task's thread.

#include <string>

#include "app/dispatcher.h"
#include "app/tasks.h"

namespace reduri {

// `what` names the task in "{what} task failed: {reason}". `tasks` must outlive the command.
Dispatcher::AsyncCommand as_task(Tasks& tasks, std::string what, Dispatcher::Command body);

}  // namespace reduri
