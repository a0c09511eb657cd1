/*
 * Checks how a request to show the window is built from the caller's environment or from the
 * platform data of an activation. The first test feeds variables to own_display, the second
 * compares hand-made DisplayEnv values, the third runs parsed GVariant dictionaries through
 * show_request_of, and the last pulls a time out of startup ids with startup_time. The tests share
 * no state; the one that changes the environment does so through a ScopedEnv local to it.
 */
#include "desktop/show_request.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace reduri {
namespace {

// A Wayland display is a socket: its name means a path in the runtime folder of the environment it
// came from, which need not be ours.
TEST(ShowRequestTest, AWaylandNameBecomesThePathOfItsSocket) {
  test::ScopedEnv env;
  // A bare name is joined to the runtime folder, giving /run/user/1000/wayland-1, while the
  // absolute path set below is kept as it stands.
  env.set("WAYLAND_DISPLAY", "wayland-1").set("XDG_RUNTIME_DIR", "/run/user/1000").clear("DISPLAY");
  EXPECT_EQ(own_display().variables.at("WAYLAND_DISPLAY"), "/run/user/1000/wayland-1");
  env.set("WAYLAND_DISPLAY", "/tmp/w/compositor");
  EXPECT_EQ(own_display().variables.at("WAYLAND_DISPLAY"), "/tmp/w/compositor");
}

TEST(ShowRequestTest, DisplaysAreTheSameByTheirServersAlone) {
  // XAUTHORITY says how to log in to a server, not which one it is, so /a and /b on :1 still
  // match. An extra Wayland server makes a difference.
  const DisplayEnv x1{{{"DISPLAY", ":1"}, {"XAUTHORITY", "/a"}}};
  const DisplayEnv x1_other_cookie{{{"DISPLAY", ":1"}, {"XAUTHORITY", "/b"}}};
  const DisplayEnv x2{{{"DISPLAY", ":2"}}};
  const DisplayEnv both{{{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "/run/w"}}};
  EXPECT_TRUE(x1.same_as(x1_other_cookie));
  EXPECT_FALSE(x1.same_as(x2));
  EXPECT_FALSE(x1.same_as(both));
  // A backend preference names no server, so a display holding nothing else counts as empty.
  const DisplayEnv backend_only{{{"GDK_BACKEND", "x11"}}};
  EXPECT_TRUE(backend_only.empty());
  EXPECT_EQ(both.name(), "/run/w and :1");
}

TEST(ShowRequestTest, AnActivationsPlatformDataCarriesItsTokenAndNoDisplay) {
  struct Case {
    const char* data;
    const char* token;
  };
  // activation-token wins over desktop-startup-id, and a token that is not a string is read as
  // none.
  for (const Case& c : {Case{"{'activation-token': <'abc'>}", "abc"},
                        Case{"{'desktop-startup-id': <'id_TIME5'>}", "id_TIME5"},
                        Case{"{'activation-token': <'a'>, 'desktop-startup-id': <'b'>}", "a"},
                        Case{"{'activation-token': <5>}", ""}, Case{"@a{sv} {}", ""}}) {
    g_autoptr(GVariant) data = g_variant_parse(G_VARIANT_TYPE_VARDICT, c.data, nullptr, nullptr, nullptr);
    ASSERT_NE(data, nullptr) << c.data;
    const ShowRequest request = show_request_of(data);
    EXPECT_EQ(request.token, c.token) << c.data;
    EXPECT_FALSE(request.display.has_value());
  }
  EXPECT_EQ(show_request_of(static_cast<GVariant*>(nullptr)).token, "");
}

TEST(ShowRequestTest, TheXServerTimeOfAStartupId) {
  EXPECT_EQ(startup_time("gnome-shell-123_TIME4567"), 4567u);
  // The digits after the last _TIME count, here 89 and not 1; an id without that mark gives 0.
  EXPECT_EQ(startup_time("a_TIME1_TIME89"), 89u);
  EXPECT_EQ(startup_time("xdg-activation-token"), 0u);
  EXPECT_EQ(startup_time(""), 0u);
}

}  // namespace
}  // namespace reduri
