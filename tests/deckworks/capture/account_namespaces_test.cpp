#include "deckworks/capture/account_namespaces.h"

#include "platform/environment.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string SELECTED = "ABCDEFGHIJKLMNOPQRSTUVWXY2";
const std::string OTHER = "ZZZZZZZZZZZZZZZZZZZZZZZZZ7";

std::vector<unsigned char> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string namespace_refusal(const std::function<void()>& call) {
  return testing::error_text<AccountNamespaceError>(call);
}

TEST(AccountNamespaces, ValueNamesYieldTheirNamespacePrefixes) {
  EXPECT_EQ(arena_account_namespaces({OTHER + ".Token_h1", SELECTED + ".anything", SELECTED + ".again",
                                      SELECTED.substr(1) + ".short", "abcdefghijklmnopqrstuvwxy2.lower",
                                      SELECTED + "_no_dot", "UseVerboseLogs_h1628246859"}),
            (std::vector<std::string>{SELECTED, OTHER}));
  EXPECT_EQ(namespace_refusal([] { arena_account_namespaces(std::vector<std::string>{"ABC.x"}); }),
            "Arena's local account namespaces could not be confirmed.");
}

TEST(AccountNamespaces, RegistryIsReadFromThePrefixOrRefused) {
  const fs::path root = fs::path(::testing::TempDir()) / "account_namespaces";
  fs::remove_all(root);
  const fs::path prefix = root / "pfx";
  fs::create_directories(prefix / "drive_c/users/player");
  platform::FakeEnvironment env({{"WINEPREFIX", prefix.string()}, {"USER", "player"}}, root / "home");
  std::ofstream(prefix / "user.reg") << "WINE REGISTRY Version 2\n\n[Software\\\\Wizards Of The Coast\\\\MTGA] 1\n\""
                                     << SELECTED << ".Pref_h123\"=dword:00000001\n";
  EXPECT_EQ(arena_account_namespaces(env), (std::vector<std::string>{SELECTED}));

  platform::FakeEnvironment windows({{"USERPROFILE", (root / "nowhere").string()}}, root / "home");
  EXPECT_EQ(namespace_refusal([&] { arena_account_namespaces(windows); }),
            "Arena's local account namespaces could not be read safely.");
}

TEST(AccountNamespaces, BindingConfirmsOnlyTheSelectedAccountAlone) {
  std::string utf16;
  for (char c : SELECTED) utf16 += std::string{c, '\0'};
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool confirmed;
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"ascii", {"xx" + SELECTED + "yy"}, true, false},
      {"utf-16le", {"\x01" + utf16}, true, false},
      {"both accounts across chunks", {SELECTED, "..." + OTHER}, false, true},
      {"only the other", {OTHER}, false, false},
      {"neither", {"nothing here"}, false, false},
  };
  for (const auto& c : cases) {
    StreamingArenaAccountBinding binding(SELECTED, {OTHER, SELECTED, SELECTED});
    for (const auto& chunk : c.chunks) binding.visit(bytes_of(chunk));
    EXPECT_EQ(binding.confirmed(), c.confirmed) << c.name;
    EXPECT_EQ(binding.ambiguous(), c.ambiguous) << c.name;
  }
  EXPECT_EQ(namespace_refusal([] { StreamingArenaAccountBinding("short", {"short"}); }),
            "The selected Arena account identity was invalid.");
  EXPECT_EQ(namespace_refusal([] { StreamingArenaAccountBinding(SELECTED, {OTHER}); }),
            "The selected Arena account was not present in Arena's local namespaces.");
  EXPECT_EQ(namespace_refusal([] {
              StreamingArenaAccountBinding(SELECTED, {SELECTED, "bad"});
            }),
            "An Arena account namespace was invalid.");
}

}  // namespace
}  // namespace tovrin
