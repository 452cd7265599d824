// A stand-in for the running game and its files, for the collection
// capture's tests: a minimal PE file with a version resource, a child
// process that names itself MTGA.exe, maps such a file and holds given
// bytes in writable memory, Arena's card database with numbered cards, a
// game database with one Arena profile, a card lookup and Player.log
// lines.  Header-only; every test builds its own copies in a temporary
// folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin::testing {

void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v);
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v);

// A minimal PE file with one .rsrc section holding a version resource.
struct FakePe {
  std::uint16_t machine = 0x8664;
  std::uint32_t pe_offset = 64;
  std::uint32_t file_ms = (6000u << 16) | 3u, file_ls = (14u << 16) | 35903u;
  std::uint32_t product_ms = (1u << 16) | 2u, product_ls = (3u << 16) | 4u;
  bool looping_resources = false;
  std::size_t truncate_to = 0;

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 60, pe_offset);
    const std::size_t pe = pe_offset;
    b[pe] = 'P';
    b[pe + 1] = 'E';
    put16(b, pe + 4, machine);
    put16(b, pe + 6, 1);     // sections
    put16(b, pe + 20, 240);  // optional header size
    const std::size_t opt = pe + 24;
    put16(b, opt, 0x20B);
    put32(b, opt + 108, 16);
    put32(b, opt + 112 + 16, 0x1000);  // resource directory RVA
    put32(b, opt + 112 + 20, 0x100);   // and size
    const std::size_t section = opt + 240;
    put32(b, section + 8, 0x100);    // virtual size
    put32(b, section + 12, 0x1000);  // virtual address
    put32(b, section + 16, 0x100);   // raw size
    put32(b, section + 20, 0x400);   // raw pointer
    b.resize(0x500, 0);
    const std::size_t r = 0x400;
    put16(b, r + 14, 1);
    put32(b, r + 16, 16);
    put32(b, r + 20, 0x80000018);
    put16(b, r + 0x18 + 14, 1);
    put32(b, r + 0x18 + 16, 1);
    put32(b, r + 0x18 + 20, looping_resources ? 0x80000000 : 0x80000030);
    put16(b, r + 0x30 + 14, 1);
    put32(b, r + 0x30 + 16, 0x409);
    put32(b, r + 0x30 + 20, 0x48);
    put32(b, r + 0x48, 0x1058);
    put32(b, r + 0x48 + 4, 92);
    const std::size_t v = r + 0x58;
    put16(b, v, 92);
    put16(b, v + 2, 52);
    const std::string key = "VS_VERSION_INFO";
    for (std::size_t i = 0; i < key.size(); ++i) put16(b, v + 6 + i * 2, static_cast<unsigned char>(key[i]));
    put32(b, v + 40, 0xFEEF04BD);
    put32(b, v + 48, file_ms);
    put32(b, v + 52, file_ls);
    put32(b, v + 56, product_ms);
    put32(b, v + 60, product_ls);
    std::vector<unsigned char> out = b;
    if (truncate_to) out.resize(truncate_to);
    return out;
  }

  void write(const std::filesystem::path& path) const {
    const auto content = bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
  }
};

// (id, quantity) as two little-endian 32-bit words each: how the game keeps
// its owned-card table.
std::vector<unsigned char> pair_bytes(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

// A child process named MTGA.exe that maps `image` read-only and holds
// `payload` at an offset off the 8-byte grid in a writable anonymous mapping
// until the object is destroyed.
class GameLookalike {
 public:
  GameLookalike(const std::filesystem::path& image, const std::vector<unsigned char>& payload) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      ::prctl(PR_SET_NAME, "MTGA.exe", 0, 0, 0);
      const int fd = ::open(image.c_str(), O_RDONLY);
      void* mapped = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
      const std::size_t size = ((payload.size() + 8192) / 4096 + 1) * 4096;
      auto* heap = static_cast<unsigned char*>(
          ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (heap != MAP_FAILED && !payload.empty()) std::memcpy(heap + 4096 + 12, payload.data(), payload.size());
      const char ok = (fd >= 0 && mapped != MAP_FAILED && heap != MAP_FAILED) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char byte;
      (void)!::read(hold[0], &byte, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char ok = '0';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    ready_ = ok == '1';
  }
  GameLookalike(const GameLookalike&) = delete;
  GameLookalike& operator=(const GameLookalike&) = delete;
  ~GameLookalike() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool ready_ = false;
};

// Whether a refusal came from another test's game lookalike running at the
// same moment (the capture wants exactly one game process).
bool another_game_was_running(const std::string& message);

// Arena's card database with the tables and columns the readers use; card
// `id` is titled "Card <id>" in set "TST", and "Forest" when it is among
// `forests`.
void make_arena_card_database(const std::filesystem::path& path, const std::vector<std::int64_t>& ids,
                              const std::vector<std::int64_t>& forests = {});

// The game database with Arena profile 1 whose account is `arena_user_id`.
void make_game_database(const std::filesystem::path& path, const std::string& arena_user_id);

// A card lookup that is a plain map of card records.
void write_card_lookup(const std::filesystem::path& path, const std::vector<std::int64_t>& ids);

// Player.log lines as the game writes them.
std::string scene_line(const std::string& from, const std::string& to);
std::string account_line(const std::string& id);
inline const std::string PLAYING_LINE = "{\"stateType\":\"MatchGameRoomStateType_Playing\"}\n";
inline const std::string COMPLETED_LINE = "{\"stateType\":\"MatchGameRoomStateType_MatchCompleted\"}\n";
// A finished match under `account`, then Home to the deck list to the deck
// builder: the moment a capture may read.
std::string collection_moment_log(const std::string& account);

}  // namespace tovrin::testing
