// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace tovrin::testing {

// Owns its folder: the constructor creates it and the destructor deletes it with everything
// inside.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // Separates folders made by one process even if the random numbers repeat; being atomic, it
    // also serves several threads.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tovrin-state-" + std::to_string(random()) + "-" + std::to_string(counter++));
    // Comes before canonical, which fails on a path that does not exist.
    std::filesystem::create_directories(path_);
    // Links and temporary folders alike: compare on the real path.
    path_ = std::filesystem::canonical(path_);
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be opened reads as "", just like an empty one.
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tovrin::testing
