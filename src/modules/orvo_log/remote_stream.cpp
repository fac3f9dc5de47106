// The remote log stream: "[TRAINER]" lines go, framed, over one TCP connection to a log listener
// on the local machine. The stream absorbs every failure; it never reaches the caller.
#include <pybind11/pybind11.h>

#include <string_view>

#include "log_frame.h"
#include "parts.h"
#include "pyface.h"

namespace orvo::log {

namespace {

// Attempts for one message; each failed send costs a fresh connection.
constexpr int kSendAttempts = 3;

// True while connect_socket_ipc sends the process tag: that send makes no connection of its own,
// so a listener that accepts and then fails cannot make connects nest without bound.
bool g_sending_tag = false;

class TagSendScope {
 public:
  TagSendScope() : previous_(g_sending_tag) { g_sending_tag = true; }
  ~TagSendScope() { g_sending_tag = previous_; }
  TagSendScope(const TagSendScope&) = delete;
  TagSendScope& operator=(const TagSendScope&) = delete;

 private:
  bool previous_;
};

void drop_socket(py::handle cls) {
  py::object sock = cls.attr("ipc_socket");
  if (!sock.is_none()) {
    try {
      sock.attr("close")();
    } catch (py::error_already_set&) {
      // The socket is dropped whatever closing it says.
    }
  }
  cls.attr("ipc_socket") = py::none();
}

void send_frame(py::handle m, py::handle cls, py::handle msg_body) {
  // A text that cannot be encoded raises here and takes the retry path like any send failure.
  py::bytes body = msg_body.attr("encode")("utf-8");
  const std::string_view body_view(body);
  // The message's Header record; the frame below carries the same protocol id and total size.
  m.attr("Header")(py::arg("protocalid") = py::str(
                       std::string(logframe::kProtocolId.data(), logframe::kProtocolId.size())),
                   py::arg("totalsize") = logframe::total_size(body_view.size()));
  const std::string frame = logframe::encode_frame(body_view);
  py::object socket = m.attr("socket");
  // A peer that has gone away must not raise SIGPIPE in the caller's process.
  py::object flags = py::getattr(socket, "MSG_NOSIGNAL", py::int_(0));
  cls.attr("ipc_socket").attr("sendall")(py::bytes(frame), flags);
}

void send_msg_to_remote(py::handle m, py::handle msg_body) {
  py::object cls = orvolog_class(m);
  const int attempts = g_sending_tag ? 1 : kSendAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (cls.attr("ipc_socket").is_none()) {
      if (g_sending_tag) return;
      try {
        cls.attr("connect_socket_ipc")();
      } catch (...) {
        drop_socket(cls);
        cls.attr("try_ipc") = false;
        return;
      }
      // The process tag could not be sent: that connection is already dropped.
      if (cls.attr("ipc_socket").is_none()) continue;
    }
    try {
      send_frame(m, cls, msg_body);
      return;
    } catch (...) {
      drop_socket(cls);
    }
  }
}

void connect_socket_ipc(py::handle m) {
  py::object cls = orvolog_class(m);
  py::object socket = m.attr("socket");
  // Stored before connecting, so a failed connect leaves it there to be closed.
  cls.attr("ipc_socket") =
      socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
  cls.attr("ipc_socket").attr("connect")(m.attr("_LISTENER_ADDRESS"));
  const long long pid = m.attr("os").attr("getpid")().cast<long long>();
  TagSendScope scope;
  cls.attr("send_msg_to_remote")(logframe::process_tag(pid));
}

}  // namespace

void define_stream_names(py::module_& m) {
  py::object header = face::make_plain_class(m, "Header");
  face::def_method(
      header, "__init__",
      [](py::object self, py::kwargs data) {
        for (auto item : data) py::setattr(self, item.first, item.second);
      },
      "(self, **data)", nullptr);
  m.attr("Header") = header;
  m.attr("_LISTENER_ADDRESS") = py::make_tuple("127.0.0.1", 40008);
}

void define_remote_stream(py::object cls, py::handle m) {
  face::def_static(
      cls, "connect_socket_ipc", [m]() { connect_socket_ipc(m); }, "()", nullptr);
  face::def_static(
      cls, "send_msg_to_remote", [m](py::object msg_body) { send_msg_to_remote(m, msg_body); },
      "(msg_body)", nullptr, py::arg("msg_body"));
  face::def_static(
      cls, "n",
      [m](py::object msg) {
        py::object text = scrub(m, msg);
        py::object line = py::str("[TRAINER]%s").attr("__mod__")(py::make_tuple(text));
        py::object owner = orvolog_class(m);
        owner.attr("logger").attr("info")(line);
        py::module_::import("builtins")
            .attr("print")(line, py::arg("file") = m.attr("sys").attr("stdout"),
                           py::arg("flush") = true);
        if (truthy(owner.attr("try_ipc"))) owner.attr("send_msg_to_remote")(line);
      },
      "(msg)", nullptr, py::arg("msg"));
}

}  // namespace orvo::log
