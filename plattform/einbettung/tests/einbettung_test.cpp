/*
 * Checks finde against a list of four embedded files, including exact matching of case and full
 * path.
 */
#include "plattform/einbettung/einbettung.hpp"

#include <gtest/gtest.h>

#include <string>

namespace testdateien {
std::span<const einbettung::Datei> dateien();
}

TEST(Einbettung, FindetDateienNachGenauemNamen) {
  auto dateien = testdateien::dateien();
  ASSERT_EQ(dateien.size(), 4u);
  EXPECT_EQ(einbettung::finde(dateien, "a.txt"), std::optional<std::string_view>("Hallo\n"));
  EXPECT_EQ(einbettung::finde(dateien, "extra/umbenannt.txt"), std::optional<std::string_view>("Hallo\n"));
  // An empty file is still found: the result holds an empty view, not nullopt.
  EXPECT_EQ(einbettung::finde(dateien, "leer.txt"), std::optional<std::string_view>(""));
  // The explicit length keeps the zero byte, where a plain literal would end.
  EXPECT_EQ(einbettung::finde(dateien, "unter/b.bin"), std::optional<std::string_view>(std::string("\xc3\xa4\0b", 4)));
  EXPECT_EQ(einbettung::finde(dateien, "A.txt"), std::nullopt);
  EXPECT_EQ(einbettung::finde(dateien, "unter"), std::nullopt);
}
