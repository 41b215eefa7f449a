#include "kivra_ui/host/link.hpp"

#include "kivra_ui/meetings_host/edit_request.hpp"

namespace tavrin::kivra_ui::host {

namespace {

template <class Answer, class L, class Request, class Handle>
std::optional<Answer> send_over(L& link, Request request, Handle handle) {
  if (auto* queue = std::get_if<typename L::Queue>(&link.form)) {
    queue->push_back(std::move(request));
    return std::nullopt;
  }
  if (auto* host = link.host()) return handle(*host, request);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WindowHost::edit_transcript(const meetings_host::TranscriptEditRequest& request) {
  return meetings_host::apply_transcript_edit(request);
}

std::optional<std::string> HostLink::send(HostRequest request) {
  return send_over<std::string>(*this, std::move(request),
                                [](WindowHost& host, const HostRequest& r) { return host.handle(r); });
}

std::optional<base::Report> ShellLink::send(ShellRequest request) {
  return send_over<base::Report>(*this, std::move(request),
                                 [](MainHost& host, const ShellRequest& r) { return host.handle(r); });
}

}  // namespace tavrin::kivra_ui::host
