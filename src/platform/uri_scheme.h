// Registering the `tovrin:` URI scheme for the current user, so a link
// such as "tovrin://open" in the dashboard starts the program with
// `--show`.  On Windows these are the HKCU Software\Classes\tovrin keys; on
// Linux an XDG desktop entry `tovrin.desktop` (no menu entry) that runs a
// small handler script, made the default for x-scheme-handler/tovrin with
// xdg-mime.  The handler starts "<program>" --show and drops every
// argument: xdg-open appends the URI to the command, and the launcher would
// refuse it.
#pragma once

#include "platform/environment.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::platform {

class UriSchemeRegistrar {
 public:
  virtual ~UriSchemeRegistrar() = default;
  // Registers `program` --show as the scheme's handler; false on any
  // failure (nothing is undone).
  virtual bool register_scheme(const std::filesystem::path& program) = 0;
};

class XdgUriSchemeRegistrar : public UriSchemeRegistrar {
 public:
  explicit XdgUriSchemeRegistrar(const Environment& env) : env_(env) {}
  bool register_scheme(const std::filesystem::path& program) override;

  // Where the desktop entry and the handler are written.
  std::filesystem::path applications_folder() const;
  std::filesystem::path handler_path() const;

 private:
  const Environment& env_;
};

class FakeUriSchemeRegistrar : public UriSchemeRegistrar {
 public:
  bool register_scheme(const std::filesystem::path& program) override {
    registered.push_back(program);
    return succeed;
  }
  bool succeed = true;
  std::vector<std::filesystem::path> registered;
};

// `text` quoted for a POSIX shell: single quotes, each ' written as '\''.
std::string shell_quoted(const std::string& text);

// `text` as one argument of a desktop entry's Exec line: bare when it needs
// no quoting, else in double quotes with ", `, $ and \ escaped (then the
// value's own escapes: \ doubled, % doubled).
std::string desktop_exec_quoted(const std::string& text);

}  // namespace tovrin::platform
