#pragma once
// The control side's questions to the dictation listener, carried to the dictation controller:
// a status query becomes the controller's status request, a stop sets its stop flag.

#include <atomic>
#include <memory>

#include "base/channel.hpp"
#include "control/listener_query.hpp"
#include "recognition/requests.hpp"

namespace tavrin::macos_kivra {

// The report form of the controller's status.
::tavrin::control::ListenerStatus listener_report(const recognition::ListenerStatus& status);

// Serves the commands until their channel closes or a stop was passed on. A query the
// controller does not answer within 3 s is dropped, so the asker's own wait runs out.
void bridge_listener_commands(base::Receiver<::tavrin::control::ListenerCommand>& commands,
                              base::Sender<recognition::ListenerRequest> controller,
                              std::shared_ptr<std::atomic<bool>> stop);

}  // namespace tavrin::macos_kivra
