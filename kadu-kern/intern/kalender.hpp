#pragma once

#include <cstdint>

// Proleptischer gregorianischer Kalender in Tagen seit dem 1. 1. 1970; nur kadu_kern
// bindet diesen Header ein.
namespace kadu_kern::intern {

struct Kalendertag {
  std::int64_t jahr = 0;
  unsigned monat = 0;  // 1 bis 12
  unsigned tag = 0;    // 1 bis 31
};

// Gueltig fuer Jahre, deren Tage in einen int64 passen, weit ueber das Noetige hinaus.
constexpr std::int64_t tage_seit_1970(std::int64_t jahr, unsigned monat, unsigned tag) {
  jahr -= monat <= 2 ? 1 : 0;
  const std::int64_t aera = (jahr >= 0 ? jahr : jahr - 399) / 400;
  const auto jahr_der_aera = static_cast<unsigned>(jahr - aera * 400);
  const unsigned tag_des_jahres = (153 * (monat > 2 ? monat - 3 : monat + 9) + 2) / 5 + tag - 1;
  const unsigned tag_der_aera = jahr_der_aera * 365 + jahr_der_aera / 4 - jahr_der_aera / 100 + tag_des_jahres;
  return aera * 146097 + static_cast<std::int64_t>(tag_der_aera) - 719468;
}

// Der Aufrufer haelt |tage| weit unter 2^62.
constexpr Kalendertag kalendertag(std::int64_t tage) {
  tage += 719468;
  const std::int64_t aera = (tage >= 0 ? tage : tage - 146096) / 146097;
  const auto tag_der_aera = static_cast<unsigned>(tage - aera * 146097);
  const unsigned jahr_der_aera =
      (tag_der_aera - tag_der_aera / 1460 + tag_der_aera / 36524 - tag_der_aera / 146096) / 365;
  const unsigned tag_des_jahres = tag_der_aera - (365 * jahr_der_aera + jahr_der_aera / 4 - jahr_der_aera / 100);
  const unsigned mp = (5 * tag_des_jahres + 2) / 153;
  const unsigned tag = tag_des_jahres - (153 * mp + 2) / 5 + 1;
  const unsigned monat = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t jahr = static_cast<std::int64_t>(jahr_der_aera) + aera * 400 + (monat <= 2 ? 1 : 0);
  return {jahr, monat, tag};
}

static_assert(tage_seit_1970(1970, 1, 1) == 0);
static_assert(tage_seit_1970(1899, 12, 30) == -25569);
static_assert(kalendertag(-25569).jahr == 1899 && kalendertag(-25569).tag == 30);

}  // namespace kadu_kern::intern
