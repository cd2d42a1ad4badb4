// The real worker's start under Wine, whose powershell.exe is a stub that runs no script and
// ends at once: the program is found where the layer looks for it, and a worker that ends
// without answering gives no answer and is started again by the next query.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime/automation/client.hpp"
#include "tests/fakes/fake_input.hpp"

namespace corvane::automation {
namespace {

using testing::FakeInput;

TEST(AutomationWindows, StartsTheSystemsPowerShell) {
  ASSERT_TRUE(std::filesystem::is_regular_file(powershell_worker().program))
      << powershell_worker().program;
  FakeInput front;
  Client client(front);
  const Foreground target{"client.exe", "client", "C:\\client.exe", 42, 7};
  EXPECT_EQ(client.query(target, "in_text"), kNoAnswer);
  EXPECT_EQ(client.started(), 1);
  EXPECT_FALSE(client.in_text(target));
  EXPECT_EQ(client.started(), 2);
}

}  // namespace
}  // namespace corvane::automation
