/*
 * Calls wait in `queued` until `send` passes them to GDBus, with at most inFlightLimit pending at
 * once. `wait` runs the batch's private context until each has answered. Each answer runs
 * `answered` on that context, which stores the reply, lowers the pending count and sends more, so
 * the queue drains within that one loop.
 */
#include "platform/DBusBatch.h"

#include "platform/SerialQueue.h"

DBusBatch::DBusBatch(GDBusConnection* bus, int timeoutMs)
    : bus(bus), timeoutMs(timeoutMs), context(g_main_context_new()) {
  // Answers are dispatched to the context that was the thread's default when their call was sent.
  g_main_context_push_thread_default(context);
}

DBusBatch::~DBusBatch() {
  wait();
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void DBusBatch::add(const std::string& destination, const std::string& path, const char* interface,
                    const char* method, GVariant* arguments, const char* replyType, Reply& reply) {
  // Cleared first, so a call that is dropped unsent leaves its reply null.
  reply.reset();
  if (arguments) g_variant_ref_sink(arguments);
  queued.push_back(Call{destination, path, interface, method, replyType, arguments, &reply});
}

void DBusBatch::send() {
  while (!queued.empty() && inFlight < inFlightLimit) {
    Call call = std::move(queued.front());
    queued.pop_front();
    if (!bus || hung || SerialQueue::closingHere()) {
      if (call.arguments) g_variant_unref(call.arguments);
      continue;
    }
    ++inFlight;
    g_dbus_connection_call(bus, call.destination.c_str(), call.path.c_str(), call.interface.c_str(),
                           call.method.c_str(), call.arguments, G_VARIANT_TYPE(call.replyType.c_str()),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, answered,
                           new Sent{this, call.reply});
    if (call.arguments) g_variant_unref(call.arguments);
  }
}

void DBusBatch::answered(GObject* source, GAsyncResult* result, gpointer data) {
  // The Sent record is allocated for each call in `send`; holding it here frees it on every path.
  std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
  GError* error = nullptr;
  GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A time-out marks the peer hung, so `send` drops every call still queued instead of sending it.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) sent->batch->hung = true;
  g_clear_error(&error);
  sent->reply->reset(value);
  --sent->batch->inFlight;
  sent->batch->send();
}

void DBusBatch::wait() {
  send();
  while (inFlight > 0)
    g_main_context_iteration(context, TRUE);
}
