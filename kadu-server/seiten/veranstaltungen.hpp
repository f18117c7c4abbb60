#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kadu-server/routen.hpp"

// Veranstaltungsliste, Anlegen, Wechseln und Loeschen von Veranstaltungen.
namespace kadu_server::seiten {

std::vector<Route> veranstaltungen_routen();

// Ab so vielen Monaten nach ihrem Datum raet die Liste, eine Veranstaltung mit
// Teilnehmern zu loeschen.
inline constexpr int LoeschhinweisMonate = 12;

// Ob die Liste zum Loeschen raet: nur mit Teilnehmern, und ab dem Tag zwoelf Monate
// nach dem Bezugsdatum (das Datum der Veranstaltung, sonst der Tag aus
// "erstellt_am"); ein 29. Februar wird im Folgejahr der 28.
bool loeschhinweis(std::int64_t anzahl_schueler, std::string_view datum, std::optional<std::string_view> erstellt_am,
                   std::chrono::year_month_day heute);

}  // namespace kadu_server::seiten
