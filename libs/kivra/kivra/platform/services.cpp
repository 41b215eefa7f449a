#include "kivra/platform/services.hpp"

#include "kivra/platform/incoming_urls.hpp"

namespace kivra::platform {

namespace app_icon {
std::atomic<bool> LAUNCHED{false};
}

namespace main_queue::on_main {
void run() {}
}  // namespace main_queue::on_main

void end_launch_urls() { open_url::incoming::inbox().settle(); }

}  // namespace kivra::platform
