#pragma once
// D-Bus method calls sent together and waited for together. An application answers them one after the
// other, but the round trips through the bus overlap, so a batch of reads costs a fraction of the same
// reads made one by one. Every call is bounded by the batch's time-out; once one call has timed out the
// peer is taken as hung, and the calls not yet sent fail at once instead of each waiting in turn. So do
// they once the queue whose work makes the batch is closing (`SerialQueue::closingHere`).
//
// A batch belongs to the thread that makes it: while it lives, that thread's default main context is a
// private one that only `wait` runs, so nothing else of the thread's runs meanwhile.
#include <deque>
#include <memory>
#include <string>

#include <gio/gio.h>

class DBusBatch {
public:
  struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
  };
  using Reply = std::unique_ptr<GVariant, VariantUnref>;

  DBusBatch(GDBusConnection* bus, int timeoutMs);
  ~DBusBatch();
  DBusBatch(const DBusBatch&) = delete;
  DBusBatch& operator=(const DBusBatch&) = delete;

  // Queues a call; `reply` receives its answer, or stays null on any error or an answer of another type.
  // `arguments` (floating or not) is taken. `reply` must outlive the next `wait`.
  void add(const std::string& destination, const std::string& path, const char* interface, const char* method,
           GVariant* arguments, const char* replyType, Reply& reply);
  // Until every queued call has its answer or has failed.
  void wait();
  // Whether a call timed out since the batch was made.
  bool stalled() const { return hung; }

  // At most this many calls wait for their answers at once, so a long batch neither floods the peer nor
  // reaches the bus's limit on pending replies.
  static constexpr int inFlightLimit = 64;

private:
  struct Call {
    std::string destination, path, interface, method, replyType;
    GVariant* arguments; // owned until sent
    Reply* reply;
  };
  struct Sent {
    DBusBatch* batch;
    Reply* reply;
  };

  void send();
  static void answered(GObject* source, GAsyncResult* result, gpointer data);

  GDBusConnection* bus;
  int timeoutMs;
  GMainContext* context;
  std::deque<Call> queued;
  int inFlight = 0;
  bool hung = false;
};
