#include "kivra/platform/services.hpp"

namespace kivra::platform {

namespace app_icon {
std::atomic<bool> LAUNCHED{false};
}

namespace main_queue::on_main {
void run() {}
}  // namespace main_queue::on_main

namespace ready_signal {
void cleanup() {}
}  // namespace ready_signal

void end_launch_urls() {}

}  // namespace kivra::platform
