// "open_settings_window" hands the window work to the desktop layer and passes its answer
// on; the window itself (one at most, same web context) is covered end to end.
#include <gtest/gtest.h>

#include "captured_log.hpp"
#include "test_app.hpp"

namespace lumivane {
namespace {

using testing::CapturedLog;
using testing::TestApp;

class FailingWindowApp : public TestApp {
 public:
  Result<void> open_settings_window() override { return Err("Failed to create settings window: no display"); }
};

TEST(SettingsWindow, EachCallAsksTheDesktopLayerAndAnswersNull) {
  CapturedLog log;
  TestApp app;
  for (int i = 1; i <= 2; ++i) {
    auto r = app.invoke("open_settings_window", json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, ojson(nullptr));
    EXPECT_EQ(app.settings_opened, i);
  }
  EXPECT_EQ(log.matching("[lumivane_lib::commands][INFO] Opening settings window").size(), 2u);
}

TEST(SettingsWindow, TheDesktopLayersFailureIsTheAnswer) {
  FailingWindowApp app;
  auto r = app.invoke("open_settings_window", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create settings window: no display");
}

}  // namespace
}  // namespace lumivane
