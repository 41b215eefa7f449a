#include "kivra/text/secret_string.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivra {
namespace {

// Records, for every block given back, whether it still held the secret's marker byte.
struct Freed {
  int blocks = 0;
  int holding_text = 0;
};
Freed* freed = nullptr;

template <class T>
struct Counting {
  using value_type = T;
  Counting() = default;
  template <class U>
  Counting(const Counting<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* block, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    ++freed->blocks;
    if (std::find(bytes, bytes + n * sizeof(T), '#') != bytes + n * sizeof(T)) ++freed->holding_text;
    std::allocator<T>().deallocate(block, n);
  }
  friend bool operator==(const Counting&, const Counting&) = default;
};

using Tested = BasicSecretString<Counting<char>>;

TEST(SecretString, NoFreedBlockHoldsTheText) {
  struct Row {
    const char* name;
    void (*use)();
  };
  const Row rows[] = {
      {"short text", [] { Tested s("#pw"); }},
      {"grows past several blocks",
       [] {
         Tested s("#");
         for (int i = 0; i < 200; ++i) s.append("#");
         EXPECT_EQ(s.size(), 201U);
       }},
      {"copied and assigned",
       [] {
         Tested a("##########################");
         Tested b(a);
         Tested c;
         c = b;
         c.assign("#");
         EXPECT_EQ(a, b);
       }},
      {"moved",
       [] {
         Tested a("#################################");
         Tested b(std::move(a));
         Tested c("x");
         c = std::move(b);
       }},
      {"edited in the middle",
       [] {
         Tested s("ab##cd");
         s.replace(2, 2, "################################");
         s.erase(0, 10);
         s.insert(0, "#");
         EXPECT_EQ(s.view().substr(0, 2), "##");
       }},
  };
  for (const Row& row : rows) {
    Freed record;
    freed = &record;
    row.use();
    freed = nullptr;
    EXPECT_GT(record.blocks, 0) << row.name;
    EXPECT_EQ(record.holding_text, 0) << row.name;
  }
}

}  // namespace
}  // namespace kivra
