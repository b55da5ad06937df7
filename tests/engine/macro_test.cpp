// Expansion: the internal errors of impossible token kinds and definition
// types, which report the routine and abort.
#include "engine/macro.h"

#include <gtest/gtest.h>

#include <csignal>

TEST(MacroDeathTest, BadTokenKindInExpandToken) {
  token_data td{};
  td.type = TOKEN_TEXT;
  td.text = const_cast<char *>("x");
  EXPECT_EXIT(expand_token(nullptr, static_cast<token_type>(8), &td, 1),
              testing::KilledBySignal(SIGABRT),
              "^qd: INTERNAL ERROR: bad token type in expand_token \\(\\)\n$");
}

TEST(MacroDeathTest, BadSymbolTypeInCallMacro) {
  symbol sym{};
  sym.name = const_cast<char *>("x");
  sym.data.type = TOKEN_VOID;
  token_data name{};
  name.type = TOKEN_TEXT;
  name.text = sym.name;
  token_data *argv[] = {&name};
  EXPECT_EXIT(call_macro(&sym, 1, argv, nullptr), testing::KilledBySignal(SIGABRT),
              "^qd: INTERNAL ERROR: bad symbol type in call_macro \\(\\)\n$");
}
