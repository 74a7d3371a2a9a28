#pragma once
// Moves the calling process into a network namespace of its own, so that a test may send
// broadcasts: nothing it sends can reach the machine's real network. Call it before any
// thread is started (a namespace is inherited by threads created afterwards).
#include <cerrno>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_support {

// Runs each command (iproute2) inside the new namespace. False when this process may not
// make a namespace (not root) or a command failed.
inline bool enterPrivateNetwork(const std::vector<std::string>& commands, std::string* why = nullptr) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    if (why) *why = "cannot make a network namespace (needs root)";
    return false;
  }
  std::vector<std::string> all = {"ip link set lo up"};
  all.insert(all.end(), commands.begin(), commands.end());
  for (const std::string& command : all) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      if (why) *why = "failed: " + command;
      return false;
    }
  }
  return true;
}

// Two links with one address each (192.168.1.20/24 and 10.0.0.5/24) and a default route,
// as on a PC with two networks.
inline std::vector<std::string> twoNetworkPc() {
  return {"ip link add veth0 type veth peer name veth1",
          "ip link add veth2 type veth peer name veth3",
          "ip addr add 192.168.1.20/24 dev veth0",
          "ip addr add 10.0.0.5/24 dev veth2",
          "ip link set veth0 up", "ip link set veth1 up",
          "ip link set veth2 up", "ip link set veth3 up",
          "ip route add default dev veth0"};
}

}  // namespace testing_support
