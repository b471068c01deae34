#pragma once
// The answer to one message from a page: its promise settles exactly once, on the main loop,
// whichever thread answers and even when nobody does.
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "runtime/dispatch.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/main_queue.hpp"

namespace lumivane::shell {

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};

// The page's promise. The reply value must be built in the message's own JavaScript context,
// so both stay referenced until the answer. Main loop only.
class PendingReply {
 public:
  PendingReply(JSCContext* ctx, WebKitScriptMessageReply* reply)
      : ctx_(add_ref(ctx)), reply_(webkit_script_message_reply_ref(reply)) {}

  void send(const std::string& envelope);

 private:
  GRef<JSCContext> ctx_;
  std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref> reply_;
};

// Answers from any thread; the answer travels to the main loop.
class ReplySlot {
 public:
  ReplySlot(MainQueue& queue, std::unique_ptr<PendingReply> reply) : queue_(queue), reply_(std::move(reply)) {}
  ~ReplySlot();
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void respond(const Result<ojson>& r);

 private:
  void answer(std::string envelope);

  MainQueue& queue_;
  std::mutex mu_;
  std::unique_ptr<PendingReply> reply_;
};

}  // namespace lumivane::shell
