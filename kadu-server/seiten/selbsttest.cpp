#include "kadu-server/seiten/selbsttest.hpp"

#include <algorithm>

#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

using schablone::Abbildung;
using schablone::Wert;

Antwort selbsttest_rendern(const Zustand& zustand, const AnfrageKontext& kontext,
                           const std::vector<SelbsttestZeile>& zeilen, bool voll) {
  schablone::Liste liste;
  for (const auto& zeile : zeilen) {
    liste.push_back(Wert(Abbildung{{"name", Wert(zeile.name)}, {"ok", Wert(zeile.ok)}, {"text", Wert(zeile.text)}}));
  }
  const bool alles_ok = std::all_of(zeilen.begin(), zeilen.end(), [](const auto& z) { return z.ok; });
  Abbildung werte{
      {"zeilen", Wert(std::move(liste))},
      {"hat_ergebnis", Wert(!zeilen.empty())},
      {"alles_ok", Wert(alles_ok)},
      {"voll", Wert(voll)},
      {"version", Wert(programmversion())},
  };
  auto antwort = zustand.rendere_antwort(kontext, "zusatz/selbsttest.html", Wert(std::move(werte)));
  if (!antwort) return interner_fehler(std::move(antwort.error()));
  return std::move(*antwort);
}

Antwort selbsttest_seite(const Zustand& zustand, const Anfrage& anfrage, const AnfrageKontext& kontext) {
  if (anfrage.methode() == "POST") {
    return selbsttest_rendern(zustand, kontext, selbsttest(zustand.datenablage, true), true);
  }
  return selbsttest_rendern(zustand, kontext, zustand.selbsttest_beim_start, false);
}

void selbsttest_routen(Router& router, std::shared_ptr<Zustand> zustand) {
  auto handler = anfrage_kontext_extrahieren([zustand](Anfrage& anfrage, const AnfrageKontext& kontext) {
    return selbsttest_seite(*zustand, anfrage, kontext);
  });
  router.route("/selbsttest", "GET", "selbsttest.selbsttest_seite", handler);
  router.route("/selbsttest", "POST", "selbsttest.selbsttest_seite", handler);
}

}  // namespace kadu_server::seiten
