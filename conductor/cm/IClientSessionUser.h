#pragma once
#include <cstdint>

namespace cm {

// The owner of a client session. Both callbacks run on the io thread.
class IClientSessionUser {
 public:
  virtual ~IClientSessionUser() = default;
  // Every LoginRsp with the box's values (0: accepted), or 0, 0, -6 when the connection to
  // the box could not be made.
  virtual void onLogin(std::uint32_t sessionId, std::uint32_t loginInfo, const int& result) = 0;
  // The session hit an error or closed: -6 connection closed, -1 login not stored for sending,
  // -11 a body that does not decode, -13 a message for an unknown call.
  virtual void onError(const int& reason) = 0;
};

}  // namespace cm
