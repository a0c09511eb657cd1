#pragma once
// A command whose whole body, its argument checks included, runs on the executor (executor.h): the
// calling thread, the window's, only hands the arguments over and returns at once; the answer
// comes from a worker. Every asynchronous command is registered through one of these two.

#include <string>

#include "app/dispatcher.h"
#include "app/executor.h"

namespace reduri {

// `what` names the work in "{what} task failed: {reason}". `executor` must outlive the command.
Dispatcher::AsyncCommand as_task(Executor& executor, std::string what, Dispatcher::Command body);

// The same, in the lane of the runtime named by the string argument `id` (or by the `id` of the
// profile `rt` that save_runtime is given), so that the operations on one runtime run one after
// another in the order they were asked for. Without such a string the body runs without a lane
// and reports the argument error itself.
Dispatcher::AsyncCommand as_runtime_task(Executor& executor, std::string what, Dispatcher::Command body);

}  // namespace reduri
