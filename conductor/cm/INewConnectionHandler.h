#pragma once

namespace cm {

class TcpConnection;

// Learns the outcome of a connect attempt, exactly once per attempt, on the io thread.
// Success and failure are told apart by connection->isConnected().
class INewConnectionHandler {
 public:
  virtual void onNewConnection(TcpConnection* connection) = 0;
  virtual ~INewConnectionHandler() = default;
};

}  // namespace cm
