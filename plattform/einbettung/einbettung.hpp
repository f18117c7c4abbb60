#pragma once

#include <optional>
#include <span>
#include <string_view>

// Dateien, die zur Bauzeit ins Programm eingebettet wurden (cmake/einbetten.cmake).
namespace einbettung {

struct Datei {
  std::string_view name;
  std::string_view inhalt;
};

// Sucht eine Datei nach ihrem genauen Namen; die Liste ist nach Namen sortiert.
std::optional<std::string_view> finde(std::span<const Datei> dateien, std::string_view name);

}  // namespace einbettung
