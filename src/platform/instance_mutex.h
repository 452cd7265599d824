// The application's named mutex ("Tovrin.Application"): held while the
// single-instance guard is held, never examined (the port alone decides
// who runs).  On Linux an abstract Unix socket of that name stands for it;
// it vanishes with the process, so a crash leaves nothing behind.
#pragma once

#include <string>

namespace tovrin::platform {

class InstanceMutex {
 public:
  virtual ~InstanceMutex() = default;
  // Creates and holds the mutex; false when it could not (not reported
  // further).
  virtual bool hold(const std::string& name) = 0;
  virtual void release() = 0;
};

class LinuxInstanceMutex : public InstanceMutex {
 public:
  ~LinuxInstanceMutex() override { release(); }
  bool hold(const std::string& name) override;
  void release() override;

 private:
  int fd_ = -1;
};

class FakeInstanceMutex : public InstanceMutex {
 public:
  bool hold(const std::string& name) override {
    held_name = name;
    return !refuse;
  }
  void release() override { held_name.clear(); }
  bool refuse = false;
  std::string held_name;
};

}  // namespace tovrin::platform
