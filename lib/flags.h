// Typed bit set over an enumeration: every flag set of the program.
#pragma once

#include <type_traits>

namespace flags {

// Wraps one integer of the enumeration's underlying type. The operators accept only flags of the
// same E, so sets of two different enumerations cannot be combined by accident.
template <typename E>
class flags {
  static_assert(std::is_enum<E>::value, "flags<E> needs an enumeration");

 public:
  using enum_type = E;
  using underlying_type = typename std::underlying_type<E>::type;

  constexpr flags() noexcept : m_value(0) {}
  // Implicit, so a bare enumerator can be the right operand of the member operators and
  // comparisons.
  constexpr flags(E e) noexcept : m_value(static_cast<underlying_type>(e)) {}
  // Raw values may name no enumerator (0x80000000 marks "not present").
  constexpr explicit flags(underlying_type raw) noexcept : m_value(raw) {}

  constexpr underlying_type value() const noexcept { return m_value; }
  constexpr bool empty() const noexcept { return m_value == 0; }
  // Explicit, so a set works as a condition but does not slip into integer arithmetic.
  constexpr explicit operator bool() const noexcept { return m_value != 0; }

  // The cast is needed because types narrower than int are promoted before the operation.
  constexpr flags operator|(flags o) const noexcept { return flags(static_cast<underlying_type>(m_value | o.m_value)); }
  constexpr flags operator&(flags o) const noexcept { return flags(static_cast<underlying_type>(m_value & o.m_value)); }
  constexpr flags operator^(flags o) const noexcept { return flags(static_cast<underlying_type>(m_value ^ o.m_value)); }
  // Flips every bit of the underlying type, named or not: a 32-bit 0x5 becomes 0xFFFFFFFA, ready
  // to clear bits through &.
  constexpr flags operator~() const noexcept { return flags(static_cast<underlying_type>(~m_value)); }
  // clang-format off
  flags& operator|=(flags o) noexcept { m_value = static_cast<underlying_type>(m_value | o.m_value); return *this; }
  flags& operator&=(flags o) noexcept { m_value = static_cast<underlying_type>(m_value & o.m_value); return *this; }
  flags& operator^=(flags o) noexcept { m_value = static_cast<underlying_type>(m_value ^ o.m_value); return *this; }
  // clang-format on

  constexpr bool operator==(flags o) const noexcept { return m_value == o.m_value; }
  constexpr bool operator!=(flags o) const noexcept { return m_value != o.m_value; }

 private:
  underlying_type m_value;
};

// clang-format off
template <typename E>
constexpr flags<E> operator|(E a, flags<E> b) noexcept { return flags<E>(a) | b; }
// Handles an enumerator on the left, where no member operator applies. One operand must already be
// a flags<E>, as E is deduced from both.
template <typename E>
constexpr flags<E> operator&(E a, flags<E> b) noexcept { return flags<E>(a) & b; }
template <typename E>
constexpr flags<E> operator^(E a, flags<E> b) noexcept { return flags<E>(a) ^ b; }
// clang-format on

}  // namespace flags
