#pragma once

namespace kv {

// The application's entry: one running copy, the service, the controller and the event loop.
// Options: --add-web-login URL, --gapplication-service (started by the bus), files to import;
// tool modes: --render-icon PATH SIZE, --screenshot PATH, --startup-timing.
int runKevrolin(int argc, char** argv);

} // namespace kv
