/*
 * Links reach the program through two files: a shell script that starts it, and a desktop entry
 * whose Exec line names that script. register_scheme writes the script and makes it executable
 * before it writes the entry, and only then has xdg-mime make the entry the default. Each path
 * goes through the quoting function of the format it lands in, because a shell and a desktop entry
 * read special characters differently.
 */
#include "platform/uri_scheme.h"

#include "common/files.h"
#include "platform/process.h"

#include <sys/stat.h>

namespace tovrin::platform {

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quoted run is closed, an escaped quote
    // added and a new run opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

std::string desktop_exec_quoted(const std::string& text) {
  // A plain path is written bare: xdg-open's generic mode splits the Exec
  // line at blanks and does not read quotes.
  const bool plain = !text.empty() && text.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
  if (plain) return text;
  std::string quoted;  // the quoting rule of an Exec argument
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  // For example, a$b leaves the first pass as a\$b and this one as "a\\$b".
  std::string out = "\"";  // then the escapes of a desktop entry's string value
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out.push_back(c);
  }
  return out + "\"";
}

std::filesystem::path XdgUriSchemeRegistrar::applications_folder() const {
  return local_app_data(env_) / "applications";
}

std::filesystem::path XdgUriSchemeRegistrar::handler_path() const {
  return local_app_data(env_) / "tovrin" / "tovrin-uri-handler";
}

bool XdgUriSchemeRegistrar::register_scheme(const std::filesystem::path& program) {
  try {
    // A relative path would be looked up from whatever folder the script happens to start in.
    if (program.empty() || !program.is_absolute()) return false;
    const std::filesystem::path handler = handler_path();
    std::filesystem::create_directories(handler.parent_path());
    std::filesystem::create_directories(applications_folder());
    atomic_replace(handler, "#!/bin/sh\n# Opens Tovrin from a tovrin: link; the link itself is not passed on.\nexec " +
                                shell_quoted(program.string()) + " --show\n");
    // The entry runs the script directly, so it needs the execute bit; without it no entry is
    // written.
    if (::chmod(handler.c_str(), 0755) != 0) return false;
    atomic_replace(applications_folder() / "tovrin.desktop",
                   "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=Tovrin\n"
                   "Comment=Opens Tovrin from tovrin: links\n"
                   "Exec=" +
                       desktop_exec_quoted(handler.string()) +
                       "\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "MimeType=x-scheme-handler/tovrin;\n");
    const auto answer = capture_command({"xdg-mime", "default", "tovrin.desktop", "x-scheme-handler/tovrin"}, {}, 10);
    return answer.has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tovrin::platform
