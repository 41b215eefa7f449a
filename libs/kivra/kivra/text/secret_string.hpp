#pragma once
// Text that must not outlive its use in memory (a password being typed). A plain string leaves
// its old buffer behind whenever it grows, is copied or is freed; this one wipes every block its
// allocator gives back, and keeps its text out of the string's inline buffer, which no allocator
// sees, by always holding it in an allocated block.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kivra {

namespace detail {
void wipe(void* data, std::size_t size);
}

// Wipes each block before handing it back to `Upstream`.
template <class T, class Upstream = std::allocator<T>>
struct WipingAllocator : Upstream {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };

  WipingAllocator() = default;
  template <class U, class V>
  WipingAllocator(const WipingAllocator<U, V>& other) : Upstream(static_cast<const V&>(other)) {}

  void deallocate(T* block, std::size_t count) {
    detail::wipe(block, count * sizeof(T));
    Upstream::deallocate(block, count);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};

template <class Alloc = std::allocator<char>>
class BasicSecretString {
 public:
  using String = std::basic_string<char, std::char_traits<char>, WipingAllocator<char, Alloc>>;

  // Empty, it holds no block: most text parts never hold a secret.
  BasicSecretString() = default;
  explicit BasicSecretString(std::string_view text) : BasicSecretString() { assign(text); }
  BasicSecretString(const BasicSecretString& other) { assign(other.view()); }
  BasicSecretString(BasicSecretString&& other) noexcept = default;
  BasicSecretString& operator=(const BasicSecretString& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  BasicSecretString& operator=(BasicSecretString&& other) noexcept {
    if (this != &other) {
      clear();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  ~BasicSecretString() { clear(); }

  void assign(std::string_view text) {
    clear();
    append(text);
  }
  // Takes over a plain string's text and wipes the source, inline buffer included.
  static BasicSecretString take_from(std::string&& source) {
    BasicSecretString taken(source);
    detail::wipe(source.data(), source.size());
    source.clear();
    return taken;
  }
  void append(std::string_view text) { grow_to(s_.size() + text.size()), s_.append(text); }
  void insert(std::size_t at, std::string_view text) { grow_to(s_.size() + text.size()), s_.insert(at, text); }
  void erase(std::size_t at, std::size_t count) {
    const std::size_t old = s_.size();
    s_.erase(at, count);
    detail::wipe(s_.data() + s_.size(), old - s_.size());
  }
  void replace(std::size_t at, std::size_t count, std::string_view text) {
    erase(at, count);
    insert(at, text);
  }
  // Wipes the bytes in place; the block stays for reuse.
  void clear() {
    detail::wipe(s_.data(), s_.size());
    s_.clear();
  }

  std::string_view view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  friend bool operator==(const BasicSecretString& a, const BasicSecretString& b) { return a.view() == b.view(); }

 private:
  static constexpr std::size_t kInlineCapacity = 15;

  // Grows by doubling so that a typed password is not copied once per key; every move of the
  // text goes through the wiping allocator. The first byte already goes to an allocated block.
  void grow_to(std::size_t size) {
    if (size > s_.capacity() || s_.capacity() <= kInlineCapacity) {
      s_.reserve(std::max({size, s_.capacity() * 2, kInlineCapacity + 1}));
    }
  }

  String s_;
};

using SecretString = BasicSecretString<>;

}  // namespace kivra
