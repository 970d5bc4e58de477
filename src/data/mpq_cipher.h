#pragma once
// The MPQ format's cipher: the 0x500-word crypt table, the name hash that gives table keys,
// file keys and name hashes, and the block cipher of the hash table, the block table and
// encrypted sector data. Header-only, so that the fixture writers that damage archives on
// purpose use the very same functions as the checks.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qvt::host::mpq::cipher {

// Hash types: the table offset of a name, its two check hashes, and a file or table key.
inline constexpr uint32_t kHashTableOffset = 0;
inline constexpr uint32_t kHashNameA = 1;
inline constexpr uint32_t kHashNameB = 2;
inline constexpr uint32_t kHashFileKey = 3;

inline const std::array<uint32_t, 0x500>& CryptTable() {
  static const std::array<uint32_t, 0x500> table = [] {
    std::array<uint32_t, 0x500> t{};
    uint32_t seed = 0x00100001;
    for (uint32_t index1 = 0; index1 < 0x100; ++index1) {
      for (uint32_t i = 0, index2 = index1; i < 5; ++i, index2 += 0x100) {
        seed = (seed * 125 + 3) % 0x2AAAAB;
        const uint32_t high = (seed & 0xFFFF) << 16;
        seed = (seed * 125 + 3) % 0x2AAAAB;
        t[index2] = high | (seed & 0xFFFF);
      }
    }
    return t;
  }();
  return table;
}

// The format's string hash; names compare without regard to ASCII letter case and with "/"
// read as "\".
inline uint32_t HashString(std::string_view text, uint32_t type) {
  const auto& table = CryptTable();
  uint32_t seed1 = 0x7FED7FED;
  uint32_t seed2 = 0xEEEEEEEE;
  for (const char c : text) {
    uint32_t ch = static_cast<unsigned char>(c);
    if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
    if (ch == '/') ch = '\\';
    seed1 = table[type * 0x100 + ch] ^ (seed1 + seed2);
    seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
  }
  return seed1;
}

// The keys of the two tables.
inline uint32_t HashTableKey() { return HashString("(hash table)", kHashFileKey); }
inline uint32_t BlockTableKey() { return HashString("(block table)", kHashFileKey); }

// Decrypts a block given in pieces, one after another, as if it were given whole.
class Decryptor {
 public:
  explicit Decryptor(uint32_t key) : key_(key) {}
  void Next(std::span<uint32_t> words) {
    const auto& table = CryptTable();
    for (uint32_t& word : words) {
      seed_ += table[0x400 + (key_ & 0xFF)];
      const uint32_t plain = word ^ (key_ + seed_);
      key_ = ((~key_ << 21) + 0x11111111) | (key_ >> 11);
      seed_ = plain + seed_ + (seed_ << 5) + 3;
      word = plain;
    }
  }

 private:
  uint32_t key_;
  uint32_t seed_ = 0xEEEEEEEE;
};

inline void Decrypt(std::span<uint32_t> words, uint32_t key) { Decryptor(key).Next(words); }

inline void Encrypt(std::span<uint32_t> words, uint32_t key) {
  const auto& table = CryptTable();
  uint32_t seed = 0xEEEEEEEE;
  for (uint32_t& word : words) {
    seed += table[0x400 + (key & 0xFF)];
    const uint32_t plain = word;
    word = plain ^ (key + seed);
    key = ((~key << 21) + 0x11111111) | (key >> 11);
    seed = plain + seed + (seed << 5) + 3;
  }
}

}  // namespace qvt::host::mpq::cipher
