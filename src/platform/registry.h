// Values under HKEY_CURRENT_USER.  On Linux a small file-backed store keeps
// what the program writes (the data-root hint, the URI scheme), and Arena's
// own values are read from the Wine or Proton prefix's user.reg.
//
// Keys are written with single backslashes ("Software\\Tovrin" in C++
// source); keys and value names compare without regard to ASCII letter
// case, as the Windows registry does.  The default value of a key has the
// empty name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace tovrin::platform {

class Environment;

using RegistryValue = std::variant<std::uint32_t, std::string>;

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // key like "Software\\Tovrin"; nullopt when the key or value is absent.
  virtual std::optional<RegistryValue> read(const std::string& key, const std::string& name) const = 0;
  // The names of a key's values (empty when the key is absent).
  virtual std::map<std::string, RegistryValue> values(const std::string& key) const = 0;
  // Throws RegistryError (a std::runtime_error) when the store cannot be
  // written.
  virtual void write(const std::string& key, const std::string& name, const RegistryValue& value) = 0;
};

// A JSON file holding {key: {name: value}} (a DWORD is a JSON number, a
// string a JSON string), rewritten atomically.  A missing file is an empty
// store.  A file that cannot be read or understood reads as empty and is
// never overwritten: writing then throws, so the player's file survives
// for inspection.
class FileRegistry : public Registry {
 public:
  explicit FileRegistry(std::filesystem::path store) : store_(std::move(store)) {}
  std::optional<RegistryValue> read(const std::string& key, const std::string& name) const override;
  std::map<std::string, RegistryValue> values(const std::string& key) const override;
  void write(const std::string& key, const std::string& name, const RegistryValue& value) override;
  const std::filesystem::path& store() const { return store_; }

 private:
  std::filesystem::path store_;
};

// Where the program's own HKCU values live on Linux:
// <local app data>/Tovrin/registry.json.
std::filesystem::path user_registry_store(const Environment& env);

// Wine's user.reg text: [Software\\Wizards Of The Coast\\MTGA] sections
// with "name"=dword:0000001 and "name"="text" lines.  Read only: write
// throws RegistryError.  A missing or unreadable file holds no keys.
// String values (also str(2): and str(7):) read as text; dword: and
// four-byte hex(4): values as numbers; hex(1) and hex(2) as the UTF-16 text
// they hold; binary hex: values as their bytes without one trailing zero
// byte (Unity keeps its string preferences that way); other hex(N) values
// as their raw bytes.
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

// An ASCII lower-case copy, the form in which keys and names compare.
std::string registry_fold(const std::string& text);

}  // namespace tovrin::platform
