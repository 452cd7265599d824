// Values under HKEY_CURRENT_USER.  On Linux a small file-backed store keeps
// what the program writes (the data-root hint, the URI scheme), and Arena's
// own values are read from the Wine or Proton prefix's user.reg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tovrin::platform {

using RegistryValue = std::variant<std::uint32_t, std::string>;

class Registry {
 public:
  virtual ~Registry() = default;
  // key like "Software\\Tovrin"; nullopt when the key or value is absent.
  virtual std::optional<RegistryValue> read(const std::string& key, const std::string& name) const = 0;
  // The names of a key's values (empty when the key is absent).
  virtual std::map<std::string, RegistryValue> values(const std::string& key) const = 0;
  // Throws std::runtime_error when the store cannot be written.
  virtual void write(const std::string& key, const std::string& name, const RegistryValue& value) = 0;
};

// A JSON file holding {key: {name: value}}, rewritten atomically.
class FileRegistry : public Registry {
 public:
  explicit FileRegistry(std::filesystem::path store) : store_(std::move(store)) {}
  std::optional<RegistryValue> read(const std::string& key, const std::string& name) const override;
  std::map<std::string, RegistryValue> values(const std::string& key) const override;
  void write(const std::string& key, const std::string& name, const RegistryValue& value) override;

 private:
  std::filesystem::path store_;
};

// Wine's user.reg text: [Software\\Wizards Of The Coast\\MTGA] sections
// with "name"=dword:0000001 and "name"="text" lines.  Read only.
class WineUserRegistry : public Registry {
 public:
  explicit WineUserRegistry(std::filesystem::path user_reg) : user_reg_(std::move(user_reg)) {}
  std::optional<RegistryValue> read(const std::string& key, const std::string& name) const override;
  std::map<std::string, RegistryValue> values(const std::string& key) const override;
  void write(const std::string& key, const std::string& name, const RegistryValue& value) override;

 private:
  std::filesystem::path user_reg_;
};

// In memory, for tests.
class FakeRegistry : public Registry {
 public:
  std::optional<RegistryValue> read(const std::string& key, const std::string& name) const override;
  std::map<std::string, RegistryValue> values(const std::string& key) const override;
  void write(const std::string& key, const std::string& name, const RegistryValue& value) override;

 private:
  std::map<std::string, std::map<std::string, RegistryValue>> keys_;
};

}  // namespace tovrin::platform
