#pragma once

namespace cm {

// The user of a TCP connection: receives its bytes and its end. Every callback runs on the
// io thread.
class ITcpConnectionUser {
 public:
  // len bytes just read; they lie in a buffer the next read overwrites, so consume or copy
  // them before returning.
  virtual void onData(const char* data, int len) = 0;
  // The socket can take more bytes (the connection passes 0).
  virtual void onWritable(int unused) = 0;
  // The connection has ended (the connection passes -6).
  virtual void onClose(int reason) = 0;
  // A failure that ends the connection; raised by the user itself, never by the connection.
  virtual void onError(int reason) = 0;
  virtual ~ITcpConnectionUser() = default;
};

}  // namespace cm
