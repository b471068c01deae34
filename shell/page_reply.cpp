#include "shell/page_reply.hpp"

#include "shell/bridge.hpp"

namespace lumivane::shell {

void PendingReply::send(const std::string& envelope) {
  auto v = adopt_ref(jsc_value_new_string(ctx_.get(), envelope.c_str()));
  webkit_script_message_reply_return_value(reply_.get(), v.get());
}

ReplySlot::~ReplySlot() {
  // A lost answer would leave the page waiting; give it one, on the main loop.
  if (reply_) answer(error_envelope("The command ended without an answer"));
}

void ReplySlot::respond(const Result<ojson>& r) { answer(r ? ok_envelope(*r) : error_envelope(r.error())); }

void ReplySlot::answer(std::string envelope) {
  std::shared_ptr<PendingReply> reply;
  {
    std::lock_guard lock(mu_);
    if (!reply_) return;
    reply = std::move(reply_);
  }
  queue_.post([reply = std::move(reply), envelope = std::move(envelope)] { reply->send(envelope); });
}

}  // namespace lumivane::shell
