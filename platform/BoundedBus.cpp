#include "platform/BoundedBus.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "platform/Owned.h"

namespace {

// Every message begins with 16 bytes that say how long the rest is.
constexpr std::size_t FIXED = 16;

// The length of a whole message from its first 16 bytes: the header fields, padded to 8, then the body.
// 0 when the bytes begin no message (GDBus then refuses them itself).
std::uint64_t messageLength(const unsigned char* fixed) {
  auto word = [&](int at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i)
      value |= std::uint64_t(fixed[at + i]) << (fixed[0] == 'l' ? 8 * i : 8 * (3 - i));
    return value;
  };
  if (fixed[0] != 'l' && fixed[0] != 'B') return 0;
  return (FIXED + word(12) + 7) / 8 * 8 + word(4);
}

// The stream GDBus reads: the bus's bytes, less every message longer than `longest`. What the socket
// has is read at once into `buffer` (answers to a batch of calls come together), and handed on from
// there as GDBus asks for it, one message piece at a time.
struct BoundedInput {
  GFilterInputStream parent;
  std::size_t longest;
  unsigned char fixed[FIXED]; // the next message's first bytes
  std::size_t have;           // of them read; FIXED: all read, to be handed on
  std::size_t given;          // of them handed on
  std::uint64_t left;         // bytes of the message after its first 16, to hand on or to drop
  bool dropping;
  unsigned char buffer[32768]; // an object of a GType holds less than 64 KiB
  std::size_t start, end;      // the bytes of `buffer` not taken yet
};
struct BoundedInputClass {
  GFilterInputStreamClass parent;
};

void bounded_input_pollable_init(GPollableInputStreamInterface* interface);
G_DEFINE_TYPE_WITH_CODE(BoundedInput, bounded_input, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, bounded_input_pollable_init))

BoundedInput* bounded(gpointer stream) { return reinterpret_cast<BoundedInput*>(stream); }

GInputStream* baseOf(BoundedInput* self) {
  return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(self));
}

// Up to `count` bytes of the messages that are short enough, waiting for them or not.
gssize transfer(BoundedInput* self, void* buffer, gsize count, bool blocking, GCancellable* cancellable,
                GError** error) {
  auto read = [&](void* into, std::uint64_t size) {
    GInputStream* base = baseOf(self);
    return blocking ? g_input_stream_read(base, into, size, cancellable, error)
                    : g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(base), into, size,
                                                               cancellable, error);
  };
  if (count == 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  for (;;) {
    if (self->have == FIXED) {
      gsize n = std::min<gsize>(count, FIXED - self->given);
      std::memcpy(out, self->fixed + self->given, n);
      self->given += n;
      if (self->given == FIXED) self->have = self->given = 0;
      return static_cast<gssize>(n);
    }
    if (self->start == self->end) {
      // A long message's rest goes straight where GDBus wants it.
      if (self->left > 0 && !self->dropping) {
        gssize n = read(out, std::min<std::uint64_t>(count, self->left));
        if (n > 0) self->left -= static_cast<std::uint64_t>(n);
        return n;
      }
      gssize n = read(self->buffer, sizeof self->buffer);
      if (n <= 0) return n;
      self->start = 0;
      self->end = static_cast<std::size_t>(n);
    }
    std::size_t ready = self->end - self->start;
    if (self->left > 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(ready, self->left));
      if (!self->dropping) n = std::min<std::size_t>(n, count);
      if (!self->dropping) std::memcpy(out, self->buffer + self->start, n);
      self->start += n;
      self->left -= n;
      if (self->dropping) continue;
      return static_cast<gssize>(n);
    }
    std::size_t n = std::min(ready, FIXED - self->have);
    std::memcpy(self->fixed + self->have, self->buffer + self->start, n);
    self->start += n;
    self->have += n;
    if (self->have < FIXED) continue;
    std::uint64_t length = messageLength(self->fixed);
    self->left = length > FIXED ? length - FIXED : 0;
    self->dropping = length > self->longest;
    if (self->dropping) self->have = 0;
  }
}

gssize readBlocking(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                    GError** error) {
  return transfer(bounded(stream), buffer, count, true, cancellable, error);
}

void bounded_input_class_init(BoundedInputClass* type) { G_INPUT_STREAM_CLASS(type)->read_fn = readBlocking; }

void bounded_input_init(BoundedInput*) {}

void bounded_input_pollable_init(GPollableInputStreamInterface* interface) {
  interface->can_poll = [](GPollableInputStream* stream) -> gboolean {
    GInputStream* base = baseOf(bounded(stream));
    return G_IS_POLLABLE_INPUT_STREAM(base) &&
           g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base));
  };
  interface->is_readable = [](GPollableInputStream* stream) -> gboolean {
    BoundedInput* self = bounded(stream);
    return self->have == FIXED || self->start < self->end ||
           g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(baseOf(self)));
  };
  interface->create_source = [](GPollableInputStream* stream, GCancellable* cancellable) {
    GSource* base =
        g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(baseOf(bounded(stream))), nullptr);
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    return source;
  };
  interface->read_nonblocking = [](GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
    return transfer(bounded(stream), buffer, count, false, nullptr, error);
  };
}

// The socket's own output under another type: GDBus takes a socket's output stream for part of a socket
// connection, and the stream it writes to here is none.
struct PassedOutput {
  GFilterOutputStream parent;
};
struct PassedOutputClass {
  GFilterOutputStreamClass parent;
};

void passed_output_pollable_init(GPollableOutputStreamInterface* interface);
G_DEFINE_TYPE_WITH_CODE(PassedOutput, passed_output, G_TYPE_FILTER_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM, passed_output_pollable_init))

GOutputStream* baseOf(gpointer stream) {
  return g_filter_output_stream_get_base_stream(G_FILTER_OUTPUT_STREAM(stream));
}

void passed_output_class_init(PassedOutputClass* type) {
  auto* output = G_OUTPUT_STREAM_CLASS(type);
  output->write_fn = [](GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable,
                        GError** error) {
    return g_output_stream_write(baseOf(stream), buffer, count, cancellable, error);
  };
  output->flush = [](GOutputStream* stream, GCancellable* cancellable, GError** error) {
    return g_output_stream_flush(baseOf(stream), cancellable, error);
  };
}

void passed_output_init(PassedOutput*) {}

void passed_output_pollable_init(GPollableOutputStreamInterface* interface) {
  interface->can_poll = [](GPollableOutputStream* stream) -> gboolean {
    GOutputStream* base = baseOf(stream);
    return G_IS_POLLABLE_OUTPUT_STREAM(base) &&
           g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
  };
  interface->is_writable = [](GPollableOutputStream* stream) {
    return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)));
  };
  interface->create_source = [](GPollableOutputStream* stream, GCancellable* cancellable) {
    GSource* base = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)), nullptr);
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    return source;
  };
  interface->write_nonblocking = [](GPollableOutputStream* stream, const void* buffer, gsize count,
                                    GError** error) {
    return g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)), buffer, count,
                                                      nullptr, error);
  };
}

// The EXTERNAL mechanism: a nul byte (the kernel tells the bus who connects), then this user's id as
// text in hexadecimal; the bus answers "OK" and its id.
bool authenticate(GIOStream* stream) {
  std::string hello(1, '\0');
  hello += "AUTH EXTERNAL ";
  for (char digit : std::to_string(getuid())) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(digit));
    hello += hex;
  }
  hello += "\r\n";
  GOutputStream* out = g_io_stream_get_output_stream(stream);
  GInputStream* in = g_io_stream_get_input_stream(stream);
  if (!g_output_stream_write_all(out, hello.data(), hello.size(), nullptr, nullptr, nullptr)) return false;
  // Read a byte at a time: what follows the answer belongs to GDBus.
  std::string answer;
  while (answer.size() < 512 && !answer.ends_with("\r\n")) {
    char c = 0;
    if (g_input_stream_read(in, &c, 1, nullptr, nullptr) != 1) return false;
    answer += c;
  }
  static const std::string begin = "BEGIN\r\n";
  return answer.starts_with("OK ") &&
         g_output_stream_write_all(out, begin.data(), begin.size(), nullptr, nullptr, nullptr);
}

} // namespace

GDBusConnection* BoundedBus::open(const std::string& address, std::size_t longest, unsigned seconds) {
  Owned<GIOStream, g_object_unref> socket(
      g_dbus_address_get_stream_sync(address.c_str(), nullptr, nullptr, nullptr));
  if (!socket || !G_IS_SOCKET_CONNECTION(socket.get())) return nullptr;
  GSocket* handle = g_socket_connection_get_socket(G_SOCKET_CONNECTION(socket.get()));
  // A bus that accepts and then says nothing holds no one up; afterwards every call has a time-out.
  g_socket_set_timeout(handle, seconds);
  bool authenticated = authenticate(socket.get());
  g_socket_set_timeout(handle, 0);
  if (!authenticated) return nullptr;

  auto* input = static_cast<GInputStream*>(g_object_new(bounded_input_get_type(), "base-stream",
                                                        g_io_stream_get_input_stream(socket.get()), nullptr));
  bounded(input)->longest = longest;
  auto* output = static_cast<GOutputStream*>(g_object_new(
      passed_output_get_type(), "base-stream", g_io_stream_get_output_stream(socket.get()), nullptr));
  Owned<GIOStream, g_object_unref> stream(g_simple_io_stream_new(input, output));
  g_object_unref(input);
  g_object_unref(output);
  // The socket connection owns the socket both streams use.
  g_object_set_data_full(G_OBJECT(stream.get()), "quillo-socket", socket.release(), g_object_unref);
  return g_dbus_connection_new_sync(stream.get(), nullptr, G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
                                    nullptr, nullptr, nullptr);
}
