// Which capture backend a start picks, from the session's environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CaptureBackends.h"

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class Environment {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name, it->value.c_str(), 1);
      else
        unsetenv(it->name);
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(CaptureSelection, WaylandWhenTheSessionIsWaylandOtherwiseTheNextUsable) {
  struct Case {
    const char* waylandDisplay;
    const char* sessionType;
    const char* forced;
    const char* expected;  // null: anything but wayland
  };
  const Case cases[] = {
      {"wayland-0", nullptr, nullptr, "wayland"},
      {nullptr, "wayland", nullptr, "wayland"},
      {"wayland-1", "x11", nullptr, "wayland"},
      {"", nullptr, nullptr, nullptr},        // set but empty: no Wayland display
      {nullptr, "x11", nullptr, nullptr},
      {nullptr, "tty", nullptr, nullptr},
      {nullptr, nullptr, "wayland", nullptr},  // forcing an unusable backend does not pick it
      {"wayland-0", nullptr, "pattern", "pattern"},
  };
  for (const Case& c : cases) {
    Environment environment;
    environment.set("WAYLAND_DISPLAY", c.waylandDisplay);
    environment.set("XDG_SESSION_TYPE", c.sessionType);
    environment.set("LUMO_CAPTURE", c.forced);
    environment.set("DISPLAY", nullptr);
    const std::string chosen = media::chooseCaptureBackend().name;
    const std::string label = std::string("WAYLAND_DISPLAY=") + (c.waylandDisplay ? c.waylandDisplay : "(unset)") +
                              " XDG_SESSION_TYPE=" + (c.sessionType ? c.sessionType : "(unset)") +
                              " LUMO_CAPTURE=" + (c.forced ? c.forced : "(unset)");
    if (c.expected != nullptr)
      EXPECT_EQ(chosen, c.expected) << label;
    else
      EXPECT_NE(chosen, "wayland") << label;
  }
}

TEST(CaptureSelection, WaylandOffersOneScreenUntilThePortalGrantedStreams) {
  const media::CaptureBackend* wayland = media::findCaptureBackend("wayland");
  ASSERT_NE(wayland, nullptr);
  // No cast was granted in this process: one screen, the one the chooser will offer.
  EXPECT_EQ(wayland->screenCount(), 1);
  auto source = wayland->create();
  ASSERT_NE(source, nullptr);
  EXPECT_STREQ(source->name(), "wayland");
}

}  // namespace
